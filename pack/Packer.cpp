#include "pack/Packer.h"

#include "base/Files.h"
#include "base/Format.h"

#include "pack/EntryNames.h"
#include "pack/ParallelDeflate.h"
#include "pack/ZipWriter.h"

#include <libdeflate.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace tarnwick {

namespace {

// Pieces of 64 KiB come from the allocator's pools; larger ones would each be a mapping of their own.
constexpr std::size_t kFragmentSize = 64 * 1024;
constexpr std::size_t kExtractBlock = 64 * 1024;
// The progress callback fires when the done fraction moved by more than this.

std::string& SavedDir() {
    static std::string dir;
    return dir;
}

std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

std::string Absolute(const std::string& path, const std::string& base) {
    if (!path.empty() && path.front() == '/') {
        return path;
    }
    return WithSlash(base) + path;
}

std::string ErrnoText(int error) {
    return std::strerror(error);
}

// Why the file at path can't go into an archive under entryName; empty when it can. A relative path
// is looked up from the working directory: in a set of many files, that is a walk of a component or
// two instead of the whole absolute path.
std::string UnpackableReason(const std::string& path, const std::string& entryName) {
    if (entryName.empty()) {
        return kUnstorableNameReason;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return ErrnoText(errno);
    }
    // Only regular files: a FIFO or a device would block or never end.
    if (!S_ISREG(st.st_mode)) {
        return "not a regular file";
    }
    return {};
}

// The reason in an error of libzip: the system's own words where the system refused.
std::string ZipReason(zip_error_t* error) {
    if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0) {
        return ErrnoText(zip_error_code_system(error));
    }
    return zip_error_strerror(error);
}

// A libzip error record, ended with its owner.
class ZipError {
public:
    ZipError() { zip_error_init(&m_error); }
    explicit ZipError(int code) { zip_error_init_with_code(&m_error, code); }
    ~ZipError() { zip_error_fini(&m_error); }
    ZipError(const ZipError&) = delete;
    ZipError& operator=(const ZipError&) = delete;

    [[nodiscard]] zip_error_t* get() { return &m_error; }

private:
    zip_error_t m_error;
};

std::string ZipErrorText(int code) {
    ZipError error(code);
    return zip_error_strerror(error.get());
}

using EntryReader = std::unique_ptr<zip_file_t, decltype(&zip_fclose)>;

// Opens the entry at index for reading; an empty reader when that fails.
EntryReader OpenEntry(zip_t* archive, int index) {
    return {zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0), &zip_fclose};
}

} // namespace

// Reads deflated or stored entries of known sizes whole, inflating in one call with libdeflate, several
// times faster than libzip's stream through zlib, checked against the size and CRC the archive
// declares. Anything else (another method, encryption, a larger entry, data that do not inflate to
// what is declared) is left to the stream, which also names what is wrong with it.
class WholeEntryReader {
public:
    // Two buffers of this size at most: entries above it are streamed.
    static constexpr zip_uint64_t kLimit = 8 << 20;

    // Whether the entry st describes can be read whole.
    static bool Fits(const zip_stat_t& st) {
        constexpr zip_uint64_t kNeeded =
            ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_ENCRYPTION_METHOD;
        const bool deflated = st.comp_method == ZIP_CM_DEFLATE;
        const bool stored = st.comp_method == ZIP_CM_STORE && st.comp_size == st.size;
        return (st.valid & kNeeded) == kNeeded && (deflated || stored) && st.encryption_method == ZIP_EM_NONE &&
               st.size != 0 && st.size <= kLimit && st.comp_size <= kLimit;
    }

    // The data of the entry at index, described by st; nothing when the stream has to read it.
    std::optional<std::span<const uint8_t>> Read(zip_t* archive, int index, const zip_stat_t& st) {
        if (!Fits(st)) {
            return std::nullopt;
        }
        uint8_t* const plain = m_plain.Reserve(static_cast<std::size_t>(st.size));
        if (!ReadInto(archive, index, st, plain)) {
            return std::nullopt;
        }
        return std::span<const uint8_t>(plain, static_cast<std::size_t>(st.size));
    }

    // The same into plain, which holds the entry's size (st fits); false when the stream has to read it.
    bool ReadInto(zip_t* archive, int index, const zip_stat_t& st, uint8_t* plain) {
        const auto compressedSize = static_cast<std::size_t>(st.comp_size);
        const auto size = static_cast<std::size_t>(st.size);
        const bool stored = st.comp_method == ZIP_CM_STORE;
        if (!stored && !m_decompressor) {
            m_decompressor.reset(libdeflate_alloc_decompressor());
            if (!m_decompressor) {
                return false;
            }
        }
        // Stored data are read where they go.
        uint8_t* const compressed = stored ? plain : m_compressed.Reserve(compressedSize);
        const EntryReader raw(zip_fopen_index(archive, static_cast<zip_uint64_t>(index), ZIP_FL_COMPRESSED),
                              &zip_fclose);
        return raw && ReadExactly(raw.get(), compressed, compressedSize) &&
               (stored || libdeflate_deflate_decompress(m_decompressor.get(), compressed, compressedSize, plain, size,
                                                        nullptr) == LIBDEFLATE_SUCCESS) &&
               libdeflate_crc32(0, plain, size) == st.crc;
    }

private:
    // A buffer that only grows, without clearing what it will be filled with.
    class Buffer {
    public:
        uint8_t* Reserve(std::size_t size) {
            if (size > m_capacity) {
                m_data = std::make_unique_for_overwrite<uint8_t[]>(size);
                m_capacity = size;
            }
            return m_data.get();
        }

    private:
        std::unique_ptr<uint8_t[]> m_data;
        std::size_t m_capacity = 0;
    };

    static bool ReadExactly(zip_file_t* file, uint8_t* into, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            const zip_int64_t read = zip_fread(file, into + done, size - done);
            if (read <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(read);
        }
        return true;
    }

    struct FreeDecompressor {
        void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
    };
    std::unique_ptr<libdeflate_decompressor, FreeDecompressor> m_decompressor;
    Buffer m_compressed;
    Buffer m_plain;
};

namespace {

// An archive over source. libzip takes the source over only when the archive opens; otherwise the
// source stays with its handle.
ZipArchiveHandle OpenArchiveOver(ZipSourceHandle& source, int flags, zip_error_t* error) {
    ZipArchiveHandle archive(zip_open_from_source(source.get(), flags, error));
    if (archive) {
        (void)source.release();
    }
    return archive;
}

// The answers of a source over a file of size bytes that every such source gives alike: its size
// for ZIP_SOURCE_STAT, and a new position at within size for a seek (-1 when it falls outside).
zip_int64_t StatOfSize(void* data, zip_uint64_t length, uint64_t size, zip_error_t* error) {
    zip_stat_t* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, error);
    if (st == nullptr) {
        return -1;
    }
    zip_stat_init(st);
    st->size = size;
    st->valid |= ZIP_STAT_SIZE;
    return sizeof(zip_stat_t);
}

zip_int64_t SeekWithin(void* data, zip_uint64_t length, uint64_t& at, uint64_t size, zip_error_t* error) {
    const zip_int64_t to = zip_source_seek_compute_offset(at, size, data, length, error);
    if (to < 0) {
        return -1;
    }
    at = static_cast<uint64_t>(to);
    return 0;
}

// libzip's view of the pack file for writing the archive into it: a file without a name, reached
// only through its descriptor, so that no name of it exists at any moment and a killed run leaves
// nothing. Writes are gathered into large blocks; the archive is written a few kilobytes at a time.
class DescriptorArchive {
public:
    explicit DescriptorArchive(int fd) : m_fd(fd) { m_block.reserve(kFragmentSize); }
    DescriptorArchive(const DescriptorArchive&) = delete;
    DescriptorArchive& operator=(const DescriptorArchive&) = delete;

    static zip_int64_t Callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command) {
        return static_cast<DescriptorArchive*>(self)->Handle(data, length, command);
    }

private:
    zip_int64_t Handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(m_error.get(), data, length);
        case ZIP_SOURCE_FREE:
            // The descriptor belongs to the packer, which closes it.
            return 0;
        case ZIP_SOURCE_BEGIN_WRITE:
            m_block.clear();
            m_writeAt = 0;
            m_writeEnd = 0;
            return Truncate(0);
        case ZIP_SOURCE_WRITE:
            return Write(static_cast<const uint8_t*>(data), length);
        case ZIP_SOURCE_SEEK_WRITE:
            return SeekWithin(data, length, m_writeAt, m_writeEnd, m_error.get());
        case ZIP_SOURCE_TELL_WRITE:
            return static_cast<zip_int64_t>(m_writeAt);
        case ZIP_SOURCE_COMMIT_WRITE:
            return Flush() ? Truncate(m_writeEnd) : -1;
        case ZIP_SOURCE_ROLLBACK_WRITE:
            // Nothing to unlink: the file never had a name. Its contents go.
            m_block.clear();
            return Truncate(0);
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_BEGIN_WRITE,
                                                  ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE,
                                                  ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_SUPPORTS,
                                                  static_cast<zip_source_cmd_t>(-1));
        default:
            zip_error_set(m_error.get(), ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    zip_int64_t Write(const uint8_t* data, zip_uint64_t length) {
        // Data that continue the block, or land within it (libzip goes back to complete the header of
        // an entry once its data are written), join it while it has room; anywhere else the block is
        // written first. So a set of small files is written in large blocks, not two per file.
        const bool joins = !m_block.empty() && m_writeAt >= m_blockAt && m_writeAt - m_blockAt <= m_block.size() &&
                           m_writeAt - m_blockAt + length <= m_block.capacity();
        if (!joins && !Flush()) {
            return -1;
        }
        if (m_block.empty()) {
            m_blockAt = m_writeAt;
        }
        if (m_block.empty() && length >= m_block.capacity()) {
            if (!WriteAt(m_writeAt, data, length)) {
                return -1;
            }
        } else {
            const auto offset = static_cast<std::size_t>(m_writeAt - m_blockAt);
            const std::size_t over = std::min<std::size_t>(length, m_block.size() - offset);
            std::copy(data, data + over, m_block.begin() + static_cast<std::ptrdiff_t>(offset));
            m_block.insert(m_block.end(), data + over, data + length);
        }
        m_writeAt += length;
        m_writeEnd = std::max(m_writeEnd, m_writeAt);
        return static_cast<zip_int64_t>(length);
    }

    bool Flush() {
        const bool written = m_block.empty() || WriteAt(m_blockAt, m_block.data(), m_block.size());
        m_block.clear();
        return written;
    }

    bool WriteAt(uint64_t at, const uint8_t* data, uint64_t count) {
        while (count > 0) {
            const ssize_t put = ::pwrite(m_fd, data, count, static_cast<off_t>(at));
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                zip_error_set(m_error.get(), ZIP_ER_WRITE, put < 0 ? errno : ENOSPC);
                return false;
            }
            data += put;
            at += static_cast<uint64_t>(put);
            count -= static_cast<uint64_t>(put);
        }
        return true;
    }

    zip_int64_t Truncate(uint64_t size) {
        if (::ftruncate(m_fd, static_cast<off_t>(size)) != 0) {
            zip_error_set(m_error.get(), ZIP_ER_WRITE, errno);
            return -1;
        }
        return 0;
    }

    int m_fd;
    ZipError m_error;
    uint64_t m_writeAt = 0;
    uint64_t m_writeEnd = 0;
    // Data not yet written, starting at m_blockAt.
    std::vector<uint8_t> m_block;
    uint64_t m_blockAt = 0;
};

// libzip's view of an archive file to read, through one descriptor read in large windows: the
// directory and every entry come from a few large reads instead of a seek and a small read per
// entry. The descriptor goes with the source.
class ArchiveFileSource {
public:
    ArchiveFileSource(UniqueDescriptor fd, uint64_t size) : m_fd(std::move(fd)), m_size(size) {}
    ArchiveFileSource(const ArchiveFileSource&) = delete;
    ArchiveFileSource& operator=(const ArchiveFileSource&) = delete;

    // The libzip source over fd, a regular file of size bytes; empty (fd closed) when it cannot be made.
    static ZipSourceHandle Create(UniqueDescriptor fd, uint64_t size) {
        auto source = std::make_unique<ArchiveFileSource>(std::move(fd), size);
        ZipError error;
        ZipSourceHandle created(zip_source_function_create(&ArchiveFileSource::Callback, source.get(), error.get()));
        if (created) {
            // The libzip source owns it from here on and ends it with ZIP_SOURCE_FREE.
            (void)source.release();
        }
        return created;
    }

private:
    static constexpr std::size_t kWindow = 1024 * 1024;

    static zip_int64_t Callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command) {
        auto* source = static_cast<ArchiveFileSource*>(self);
        if (command == ZIP_SOURCE_FREE) {
            delete source;
            return 0;
        }
        return source->Handle(data, length, command);
    }

    zip_int64_t Handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
        case ZIP_SOURCE_OPEN:
            m_at = 0;
            return 0;
        case ZIP_SOURCE_READ:
            return Read(static_cast<uint8_t*>(data), length);
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT:
            return StatOfSize(data, length, m_size, m_error.get());
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(m_error.get(), data, length);
        case ZIP_SOURCE_SEEK:
            return SeekWithin(data, length, m_at, m_size, m_error.get());
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(m_at);
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                                  ZIP_SOURCE_SUPPORTS, static_cast<zip_source_cmd_t>(-1));
        default:
            zip_error_set(m_error.get(), ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    zip_int64_t Read(uint8_t* data, zip_uint64_t length) {
        const uint64_t count = std::min<uint64_t>(length, m_size - std::min(m_at, m_size));
        uint64_t done = 0;
        while (done < count) {
            const uint64_t at = m_at + done;
            if (at < m_windowAt || at >= m_windowAt + m_windowSize) {
                if (!Fill(at)) {
                    return -1;
                }
                if (m_windowSize == 0) {
                    break;
                }
            }
            const uint64_t piece = std::min(count - done, m_windowAt + m_windowSize - at);
            std::memcpy(data + done, m_window.data() + (at - m_windowAt), piece);
            done += piece;
        }
        m_at += done;
        return static_cast<zip_int64_t>(done);
    }

    // Reads the window starting at at; a window of no bytes at the file's end.
    bool Fill(uint64_t at) {
        if (m_window.data() == nullptr && !m_window.Allocate(kWindow)) {
            zip_error_set(m_error.get(), ZIP_ER_MEMORY, 0);
            return false;
        }
        m_windowAt = at;
        m_windowSize = 0;
        const uint64_t want = std::min<uint64_t>(kWindow, m_size - std::min(at, m_size));
        while (m_windowSize < want) {
            const ssize_t got = ::pread(m_fd.Get(), m_window.data() + m_windowSize, want - m_windowSize,
                                        static_cast<off_t>(at + m_windowSize));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                m_windowSize = 0;
                zip_error_set(m_error.get(), ZIP_ER_READ, errno);
                return false;
            }
            if (got == 0) {
                break;
            }
            m_windowSize += static_cast<uint64_t>(got);
        }
        return true;
    }

    UniqueDescriptor m_fd;
    uint64_t m_size;
    uint64_t m_at = 0;
    ZipError m_error;
    LargeBuffer m_window;
    uint64_t m_windowAt = 0;
    uint64_t m_windowSize = 0;
};

// Waits until the data of the file open as fd are on the disk; false (errno set) when the system
// reports a failure. File systems that cannot tell count as done.
bool DataOnDisk(int fd) {
    return ::fdatasync(fd) == 0 || errno == EINVAL || errno == EROFS;
}

// The entries of a pack by stored name while they are added: a table of their positions, open
// addressing, sized once for at most expected entries (never more than half full). A set of many
// small files would otherwise spend more on a node per name than on the name itself.
class StoredNames {
public:
    StoredNames(const std::vector<PackedEntry>& entries, std::size_t expected) : m_entries(entries) {
        std::size_t slots = 16;
        while (slots < 2 * expected) {
            slots *= 2;
        }
        m_slots.assign(slots, kFree);
    }

    // Takes in the entry at position, one of at most expected; false when an entry of the same name
    // is there already.
    bool Insert(std::size_t position) {
        const std::string& name = m_entries[position].entryName;
        for (std::size_t slot = Home(name);; slot = (slot + 1) & (m_slots.size() - 1)) {
            if (m_slots[slot] == kFree) {
                m_slots[slot] = position;
                return true;
            }
            if (m_entries[m_slots[slot]].entryName == name) {
                return false;
            }
        }
    }

private:
    static constexpr std::size_t kFree = std::numeric_limits<std::size_t>::max();

    [[nodiscard]] std::size_t Home(const std::string& name) const {
        return std::hash<std::string>()(name) & (m_slots.size() - 1);
    }

    const std::vector<PackedEntry>& m_entries;
    std::vector<std::size_t> m_slots;
};

// What a new archive is written into. The members end in reverse order: the source goes before
// the view of the pack file and the pack file it writes through.
struct NewArchive {
    // Disk mode: the pack file and libzip's view of it.
    PendingFile packFile;
    std::optional<DescriptorArchive> onDisk;
    // libzip's view of the pack file, or the memory buffer.
    ZipSourceHandle target;
};

// Memory mode: an archive written into a buffer. False with the reason in why.
bool CreateMemoryArchive(NewArchive& archive, std::string& why) {
    ZipError error;
    archive.target.reset(zip_source_buffer_create(nullptr, 0, 0, error.get()));
    if (!archive.target) {
        why = ZipReason(error.get());
        return false;
    }
    return true;
}

// Disk mode: an archive written into a pack file in the folder of archiveName. The archive holds
// the sources unencrypted: a file without a name, mode 0600. Where the file system has none, a
// hidden file that loses its name at once: the archive is written through the descriptor, which is
// all that is needed. False with the reason in why.
bool CreateDiskArchive(const std::string& archiveName, NewArchive& archive, std::string& why) {
    if (!CreatePendingFile(archiveName, archive.packFile, true)) {
        why = ErrnoText(errno);
        return false;
    }
    archive.packFile.Unname();
    archive.onDisk.emplace(archive.packFile.Descriptor());
    ZipError error;
    archive.target.reset(zip_source_function_create(&DescriptorArchive::Callback, &*archive.onDisk, error.get()));
    if (!archive.target) {
        why = ZipReason(error.get());
        return false;
    }
    return true;
}

// Gives the extracted file pending its name over replaced (when given), with mode. A file that
// replaces another is on the disk before the other goes; a new one needs no wait, since the archive
// it comes from still holds it. False (errno set) when that fails.
// Gives the file open as fd the modification time modified; its access time stays.
void SetModified(int fd, time_t modified) {
    const timespec times[2] = {{0, UTIME_OMIT}, {modified, 0}};
    ::futimens(fd, times);
}

bool LinkExtracted(PendingFile& pending, const std::optional<FileIdentity>& replaced, mode_t mode, mode_t umask) {
    return (!replaced || DataOnDisk(pending.Descriptor())) && LinkIntoPlace(pending, replaced, mode, umask);
}

} // namespace

void ZipArchiveDiscard::operator()(zip* archive) const noexcept {
    zip_discard(archive);
}

void ZipSourceFree::operator()(zip_source* source) const noexcept {
    zip_source_free(source);
}

void ZipSourceClose::operator()(zip_source* source) const noexcept {
    zip_source_close(source);
    zip_source_free(source);
}

int PackLevelForIndex(int index) {
    switch (index) {
    case 0:
        return 1;
    case 1:
        return 2;
    case 2:
        return 5;
    default:
        return 9;
    }
}

void NoteLeftovers(const OutputFolder& folder, WindowOperations& ops) {
    for (const std::string& name : LeftoversIn(folder)) {
        ops.AppendLog("A file left by an interrupted run: " + folder.Path() + PrintableEntryName(name));
    }
}

void NoteLeftoversBeside(const std::string& path, WindowOperations& ops) {
    OutputFolder folder;
    if (folder.Open(FolderPart(path))) {
        NoteLeftovers(folder, ops);
    }
}

void SaveCurrentDir() {
    SavedDir() = WorkingDirectory();
}

bool RestoreCurrentDir() {
    return !SavedDir().empty() && ::chdir(SavedDir().c_str()) == 0;
}

Packer::Packer() = default;

Packer::~Packer() = default;

void Packer::SetCompressionWorkers(int workers) {
    m_workers = std::max(workers, 0);
}

int Packer::DefaultWorkers() {
    // Every core, up to a few: more would only hold more data in flight.
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1U, 4U));
}

void Packer::SetPackLevel(int level) {
    m_level = (level == 1 || level == 2 || level == 5) ? level : 9;
}

bool Packer::PackFile(const std::string& source, const std::string& archiveName, bool inMemory, WindowOperations& ops) {
    SaveCurrentDir();
    const bool packed = Pack({source}, false, Absolute(archiveName, WorkingDirectory()), inMemory, ops);
    RestoreCurrentDir();
    return packed && m_entries.size() == 1;
}

bool Packer::PackList(const std::vector<std::string>& names, const std::string& archiveName,
                      const std::string& rootPath, bool inMemory, WindowOperations& ops) {
    SaveCurrentDir();
    // The archive name must not move with the working directory.
    const std::string archivePath = Absolute(archiveName, WorkingDirectory());
    bool packed = false;
    if (!rootPath.empty() && ::chdir(rootPath.c_str()) != 0) {
        const int error = errno;
        ForgetLastPack();
        m_lastError = "Can't enter root path " + rootPath + ": " + ErrnoText(error);
    } else {
        packed = Pack(names, true, archivePath, inMemory, ops);
    }
    RestoreCurrentDir();
    return packed && !m_entries.empty();
}

bool Packer::Pack(const std::vector<std::string>& names, bool storePaths, const std::string& archiveName, bool inMemory,
                  WindowOperations& ops) {
    StartPack(archiveName, inMemory, ops);
    m_storePaths = storePaths;
    // The name stands for the archive and is never created: a file already there (perhaps one an
    // older build left) is in the way all the same.
    struct stat st {};
    if (!inMemory && ::lstat(archiveName.c_str(), &st) == 0) {
        m_lastError = "File exists: " + archiveName;
        return false;
    }
    NewArchive target;
    std::string why;
    if (!(inMemory ? CreateMemoryArchive(target, why) : CreateDiskArchive(archiveName, target, why))) {
        m_lastError = "Can't create " + ShownName() + ": " + why;
        return false;
    }
    const bool written = WriteOut(names, storePaths, target.target.get(), ops);
    // The workers stop (a failed or cancelled pack leaves them work) before anything else goes.
    m_deflate.reset();
    m_ops = nullptr;
    if (!written || (inMemory && !KeepStream(std::move(target.target)))) {
        m_entries.clear();
        return false;
    }
    // Disk mode: the driver reads the archive back from the pack file.
    m_packFile = std::move(target.packFile);
    return true;
}

void Packer::ForgetLastPack() {
    m_aborted = false;
    m_entries.clear();
    ClosePackStream();
    ClosePackFile();
}

void Packer::StartPack(const std::string& archiveName, bool inMemory, WindowOperations& ops) {
    ForgetLastPack();
    m_lastError.clear();
    m_readFailure.clear();
    m_skipped = 0;
    m_changed = 0;
    m_leftOut.clear();
    m_ops = &ops;
    m_lastPercent = -1;
    m_cancelSeen = false;
    m_zipName = inMemory ? std::string() : archiveName;
    m_shownArchiveName = archiveName;
    // The workers open the files from the working directory of the pack, held by a descriptor of
    // its own.
    m_deflate = std::make_unique<ParallelDeflate>(m_level, m_workers > 0 ? m_workers : DefaultWorkers(),
                                                  UniqueDescriptor(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)));
}

bool Packer::AddFiles(const std::vector<std::string>& names, bool storePaths, ZipWriter& writer,
                      WindowOperations& ops) {
    // The workers read and compress the files while the rest are added, taking them in batches.
    constexpr std::size_t kBatch = 256;
    m_deflate->Start();
    std::vector<std::string> batch;
    m_entries.reserve(names.size());
    // A name is stored once.
    StoredNames stored(m_entries, names.size());
    const std::string workDir = WorkingDirectory();
    for (std::size_t next = 0; next < names.size(); ++next) {
        const std::string& name = names[next];
        const std::string sourcePath = Absolute(name, workDir);
        const std::string entryName = StoredEntryName(name, storePaths);
        if (const std::string why = UnpackableReason(name, entryName); !why.empty()) {
            SkipFile(name, why, ops);
            continue;
        }
        // The identity comes when the packer opens the file to read it. The file's number with the
        // workers is its entry's position: both are added in the same order.
        m_entries.push_back({entryName, sourcePath, {}});
        if (!stored.Insert(m_entries.size() - 1)) {
            m_entries.pop_back();
            SkipFile(name, "another file of the set has the same stored name", ops);
            continue;
        }
        // Relative names are shorter to walk than the absolute path.
        batch.push_back(name);
        if (batch.size() < kBatch) {
            continue;
        }
        m_deflate->Add(std::exchange(batch, {}));
        // The entries the workers have made are written while the rest are added, up to half as far
        // back as the workers open files ahead: adding never waits for them, they are never held
        // back by the writer while files come, and only the files between the two are in memory.
        m_expectedEntries = m_entries.size() + (names.size() - next - 1);
        if (constexpr std::size_t kBehind = ParallelDeflate::kAheadFiles / 2; m_entries.size() > kBehind) {
            const std::size_t wanted = m_entries.size() - kBehind;
            if (wanted > m_entriesWritten &&
                !WriteEntries(writer,
                              m_entriesWritten + m_deflate->ReadyFrom(m_entriesWritten, wanted - m_entriesWritten))) {
                return false;
            }
        }
    }
    m_deflate->Add(std::move(batch));
    m_expectedEntries = m_entries.size();
    return true;
}

bool Packer::WriteEntries(ZipWriter& writer, std::size_t end) {
    if (m_entriesWritten == 0 && end > 0 && !writer.Open()) {
        return false;
    }
    for (; m_entriesWritten < end; ++m_entriesWritten) {
        if (!WriteEntry(writer, m_entriesWritten)) {
            return false;
        }
    }
    return true;
}

bool Packer::WriteOut(const std::vector<std::string>& names, bool storePaths, zip_source_t* target,
                      WindowOperations& ops) {
    ZipWriter writer(target);
    writer.Reserve(names.size());
    m_entriesWritten = 0;
    bool written = AddFiles(names, storePaths, writer, ops);
    if (written && m_entries.empty()) {
        m_lastError = "No file packed";
        return false;
    }
    if (written && WriteEntries(writer, m_entries.size()) && writer.Finish()) {
        // The entries are the archive's: none of a file left out.
        for (auto at = m_leftOut.rbegin(); at != m_leftOut.rend(); ++at) {
            m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(*at));
        }
        if (m_entries.empty()) {
            m_lastError = "No file packed";
            return false;
        }
        return true;
    }
    if (m_cancelSeen) {
        m_aborted = true;
        m_lastError = kUserAbortedOperation;
    } else if (!m_readFailure.empty()) {
        m_lastError = m_readFailure;
    } else {
        m_lastError = "Can't write " + ShownName() + ": " + ZipReason(writer.Error());
    }
    return false;
}

bool Packer::WriteEntry(ZipWriter& writer, std::size_t number) {
    PackedEntry& entry = m_entries[number];
    const ParallelDeflate::WaitHook waiting = [this] { return CancelPolled(); };
    if (!m_block) {
        m_block = std::make_unique_for_overwrite<uint8_t[]>(kWriteBlock);
    }
    // The first read tells how the file was opened: the entry begins with its identity.
    for (bool begun = false;;) {
        const ParallelDeflate::Chunk chunk = m_deflate->Read(number, m_block.get(), kWriteBlock, waiting);
        if (chunk.fault == ParallelDeflate::Fault::Open && m_storePaths) {
            // A file of a set taken away or swapped since it was listed is left out like any other
            // file that cannot be packed; the rest of the set is packed.
            LeaveOut(number, chunk.error);
            return true;
        }
        if (chunk.fault != ParallelDeflate::Fault::None) {
            return ReadFailed(entry, chunk.fault, chunk.error);
        }
        if (!begun) {
            entry.identity = chunk.identity;
            if (!writer.BeginEntry(entry.entryName, entry.identity.modified.tv_sec, entry.identity.size, m_level,
                                   chunk.permissions)) {
                return false;
            }
            begun = true;
        }
        if (!writer.WriteData(m_block.get(), chunk.count)) {
            return false;
        }
        if (chunk.end) {
            if (chunk.changed) {
                NoteChangedWhilePacked(entry);
            }
            return writer.EndEntry(chunk.crc, chunk.size) &&
                   ShowProgress(static_cast<double>(number + 1) / static_cast<double>(m_expectedEntries));
        }
        const double within =
            entry.identity.size > 0 ? static_cast<double>(chunk.size) / static_cast<double>(entry.identity.size) : 1.0;
        if (!ShowProgress((static_cast<double>(number) + std::min(within, 1.0)) /
                          static_cast<double>(m_expectedEntries))) {
            return false;
        }
    }
}

bool Packer::ReadFailed(const PackedEntry& entry, ParallelDeflate::Fault fault, int error) {
    switch (fault) {
    case ParallelDeflate::Fault::Open:
        m_readFailure = "Can't open " + entry.sourcePath + ": " + ErrnoText(error);
        break;
    case ParallelDeflate::Fault::Read:
        m_readFailure = "Can't read " + entry.sourcePath + ": " + ErrnoText(error);
        break;
    case ParallelDeflate::Fault::Cut:
        // A file that ends before the size it had when it was opened was cut while being read.
        m_readFailure = "File " + entry.sourcePath + " was cut while it was read";
        break;
    case ParallelDeflate::Fault::Memory:
        m_readFailure = "Can't write " + ShownName() + ": " + ZipReason(ZipError(ZIP_ER_MEMORY).get());
        break;
    case ParallelDeflate::Fault::Cancelled:
    case ParallelDeflate::Fault::None:
        m_cancelSeen = true;
        break;
    }
    return false;
}

bool Packer::KeepStream(ZipSourceHandle buffer) {
    if (zip_source_open(buffer.get()) != 0) {
        m_lastError = zip_error_strerror(zip_source_error(buffer.get()));
        return false;
    }
    m_stream.reset(buffer.release());
    return true;
}

std::string Packer::ShownName() const {
    return m_shownName.empty() ? m_shownArchiveName : m_shownName;
}

void Packer::LeaveOut(std::size_t number, int error) {
    const std::string& path = m_entries[number].sourcePath;
    ++m_skipped;
    m_ops->AppendLog(error == EINVAL ? path + " is not a regular file"
                                     : "Can't pack " + path + ": " + ErrnoText(error));
    m_leftOut.push_back(number);
}

void Packer::NoteChangedWhilePacked(const PackedEntry& entry) {
    // The entry keeps what was read, as tar does: its CRC and sizes are those of the bytes stored.
    ++m_changed;
    m_ops->AppendLog("File " + entry.sourcePath +
                     " changed while it was packed; the stored copy may mix old and new contents.");
}

void Packer::SkipFile(const std::string& name, const std::string& why, WindowOperations& ops) {
    ++m_skipped;
    ops.AppendLog("Can't pack " + name + ": " + why);
}

bool Packer::ShowProgress(double done) {
    const int percent = std::clamp(static_cast<int>(done * 100.0), 0, 100);
    if (percent != m_lastPercent && m_ops != nullptr) {
        m_lastPercent = percent;
        try {
            m_ops->SetProgress(percent);
        } catch (...) {
            // A failing window stops the packing.
            m_cancelSeen = true;
        }
    }
    return !CancelPolled();
}

bool Packer::CancelPolled() {
    if (m_cancelSeen || m_ops == nullptr) {
        return m_cancelSeen;
    }
    try {
        // Asked after every block written: the window stays responsive while packing.
        m_ops->PumpEvents();
        if (m_ops->CancelRequested()) {
            m_cancelSeen = true;
        }
    } catch (...) {
        m_cancelSeen = true;
    }
    return m_cancelSeen;
}

int64_t Packer::PackStreamSize() const {
    if (m_stream == nullptr) {
        return 0;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(m_stream.get(), &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
        return 0;
    }
    return static_cast<int64_t>(st.size);
}

std::size_t Packer::ReadPackStream(uint8_t* buffer, std::size_t count) {
    if (m_stream == nullptr || count == 0) {
        return 0;
    }
    const zip_int64_t read = zip_source_read(m_stream.get(), buffer, count);
    return read > 0 ? static_cast<std::size_t>(read) : 0;
}

void Packer::RewindPackStream() {
    if (m_stream != nullptr) {
        zip_source_seek(m_stream.get(), 0, SEEK_SET);
    }
}

void Packer::ClosePackStream() {
    m_stream.reset();
}

int64_t Packer::PackFileSize() const {
    struct stat st {};
    if (m_packFile.Descriptor() < 0 || ::fstat(m_packFile.Descriptor(), &st) != 0) {
        return 0;
    }
    return static_cast<int64_t>(st.st_size);
}

void Packer::ClosePackFile() {
    m_packFile = PendingFile();
}

std::vector<std::string> Packer::ArchiveEntryNames() const {
    std::vector<std::string> names;
    names.reserve(m_entries.size());
    for (const PackedEntry& entry : m_entries) {
        names.push_back(entry.entryName);
    }
    return names;
}

Unpacker::Unpacker() = default;

Unpacker::~Unpacker() {
    CloseArchive();
    CloseUnpackStream();
}

void Unpacker::OpenUnpackStream() {
    CloseUnpackStream();
    m_hasStream = true;
    m_zipName.clear();
}

bool Unpacker::WriteUnpackStream(const uint8_t* data, std::size_t count) {
    if (!m_hasStream) {
        return false;
    }
    try {
        while (count > 0) {
            const std::size_t offset = static_cast<std::size_t>(m_streamSize) % kFragmentSize;
            if (offset == 0 && static_cast<std::size_t>(m_streamSize) / kFragmentSize == m_fragments.size()) {
                m_fragments.push_back(std::make_unique_for_overwrite<uint8_t[]>(kFragmentSize));
            }
            const std::size_t piece = std::min(count, kFragmentSize - offset);
            std::memcpy(m_fragments.back().get() + offset, data, piece);
            data += piece;
            count -= piece;
            m_streamSize += static_cast<int64_t>(piece);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

std::size_t Unpacker::ReadUnpackStream(uint8_t* buffer, std::size_t count) {
    std::size_t copied = 0;
    while (copied < count && m_readPos < m_streamSize) {
        const auto position = static_cast<std::size_t>(m_readPos);
        const std::size_t offset = position % kFragmentSize;
        const std::size_t available =
            std::min(kFragmentSize - offset, static_cast<std::size_t>(m_streamSize - m_readPos));
        const std::size_t piece = std::min(count - copied, available);
        std::memcpy(buffer + copied, m_fragments[position / kFragmentSize].get() + offset, piece);
        copied += piece;
        m_readPos += static_cast<int64_t>(piece);
    }
    return copied;
}

void Unpacker::CloseUnpackStream() {
    // An archive opened over the stream reads its fragments: it goes first.
    if (m_archive != nullptr && m_zipName.empty()) {
        CloseArchive();
    }
    m_fragments.clear();
    m_hasStream = false;
    m_streamSize = 0;
    m_readPos = 0;
}

void Unpacker::Fail(const std::string& text) {
    ++m_failures;
    if (m_lastError.empty()) {
        m_lastError = text;
    }
}

void Unpacker::ResetFailures() {
    m_failures = 0;
    m_extractedCount = 0;
    m_lastExtracted.clear();
    m_extractedInto.clear();
}

void Unpacker::NoteExtractedInto(const std::string& folder) {
    if (std::find(m_extractedInto.begin(), m_extractedInto.end(), folder) == m_extractedInto.end()) {
        m_extractedInto.push_back(folder);
    }
}

void Unpacker::NoteFailure(const std::string& text) {
    Fail(text);
}

bool Unpacker::OpenArchive() {
    CloseArchive();
    m_archiveIdentity.reset();
    if (!m_zipName.empty()) {
        if (OpenArchiveFile()) {
            return true;
        }
        // Followed: the archive may be reached through /proc/self/fd.
        struct stat st {};
        if (::stat(m_zipName.c_str(), &st) == 0) {
            m_archiveIdentity = FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
        }
        int code = 0;
        m_archive.reset(zip_open(m_zipName.c_str(), ZIP_RDONLY, &code));
        if (m_archive == nullptr) {
            Fail((m_shownName.empty() ? m_zipName : m_shownName) + ": " + ZipErrorText(code));
        }
        return m_archive != nullptr;
    }
    if (!m_hasStream) {
        Fail("No archive");
        return false;
    }
    std::vector<zip_buffer_fragment_t> fragments;
    int64_t left = m_streamSize;
    for (const auto& fragment : m_fragments) {
        const auto length = static_cast<zip_uint64_t>(std::min<int64_t>(left, kFragmentSize));
        fragments.push_back({fragment.get(), length});
        left -= static_cast<int64_t>(length);
    }
    ZipError error;
    ZipSourceHandle source(zip_source_buffer_fragment_create(fragments.data(), fragments.size(), 0, error.get()));
    if (source) {
        m_archive = OpenArchiveOver(source, ZIP_RDONLY, error.get());
    }
    if (m_archive == nullptr) {
        Fail((m_shownName.empty() ? std::string() : m_shownName + ": ") + zip_error_strerror(error.get()));
    }
    return m_archive != nullptr;
}

bool Unpacker::OpenArchiveFile() {
    // Followed: the archive may be reached through /proc/self/fd. Without blocking: a FIFO is no
    // archive to read in windows.
    UniqueDescriptor fd(::open(m_zipName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    ZipSourceHandle source = ArchiveFileSource::Create(std::move(fd), static_cast<uint64_t>(st.st_size));
    if (!source) {
        return false;
    }
    ZipError error;
    m_archive = OpenArchiveOver(source, ZIP_RDONLY, error.get());
    if (m_archive == nullptr) {
        return false;
    }
    m_archiveIdentity = FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    return true;
}

bool Unpacker::ReadDirectory() {
    m_lastError.clear();
    m_notedFolders.clear();
    if (!OpenArchive()) {
        return false;
    }
    const zip_int64_t count = zip_get_num_entries(m_archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        // Raw bytes: Linux file names are bytes, and this keeps our own archives' names exact.
        const char* name = zip_get_name(m_archive.get(), index, ZIP_FL_ENC_RAW);
        zip_stat_t st;
        zip_stat_init(&st);
        const bool haveStat = zip_stat_index(m_archive.get(), index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0;
        m_directory.push_back({name != nullptr ? name : std::string(), haveStat ? static_cast<int64_t>(st.size) : 0});
    }
    return true;
}

void Unpacker::CloseArchive() {
    m_archive.reset();
    m_directory.clear();
}

std::optional<Unpacker::Progress> Unpacker::StartWalk() {
    m_aborted = false;
    if (!ReadDirectory()) {
        return std::nullopt;
    }
    Progress progress;
    for (const ZipEntryInfo& entry : m_directory) {
        progress.total += entry.size;
    }
    return progress;
}

bool Unpacker::UnpackAll(const std::string& archiveName, const std::string& destDir, bool inMemory,
                         WindowOperations& ops) {
    if (inMemory) {
        RewindUnpackStream();
        m_zipName.clear();
    } else {
        m_zipName = archiveName;
    }
    OutputFolder folder;
    if (!OpenDestination(destDir, folder)) {
        return false;
    }
    std::optional<Progress> started = StartWalk();
    if (!started) {
        return false;
    }
    // One of two files of the same name would be lost, or replace the other: neither is whole.
    if (const std::string repeated = RepeatedFileName(); !repeated.empty()) {
        Fail(folder.Path() + PrintableEntryName(repeated) +
             ": the archive holds more than one file of this name; nothing was extracted");
        CloseArchive();
        return false;
    }
    NoteLeftoversOnce(folder, ops);
    Progress& progress = *started;
    const int failuresBefore = m_failures;
    int extracted = 0;
    for (std::size_t i = 0; i < m_directory.size(); ++i) {
        const Outcome outcome = ExtractOne(static_cast<int>(i), folder, ops, progress);
        if (outcome == Outcome::Extracted) {
            ++extracted;
        } else if (outcome == Outcome::Aborted) {
            break;
        }
    }
    CloseArchive();
    return extracted == 1 && m_failures == failuresBefore && !m_aborted;
}

mode_t Unpacker::ExtractedMode(int index) const {
    // Entries made on Unix keep their permission bits (never set-id bits; the umask applies later).
    const uint32_t stored = StoredMode(index) & 0777;
    return static_cast<mode_t>(stored != 0 ? stored : 0666);
}

uint32_t Unpacker::StoredMode(int index) const {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(m_archive.get(), static_cast<zip_uint64_t>(index), 0, &system, &attributes) !=
            0 ||
        system != ZIP_OPSYS_UNIX) {
        return 0;
    }
    return attributes >> 16;
}

bool Unpacker::IsExtractableFile(int index) const {
    const std::string& name = m_directory[static_cast<std::size_t>(index)].name;
    // Archivers that store no file type leave the type bits empty: a regular file.
    const uint32_t type = StoredMode(index) & S_IFMT;
    return IsSafeEntryName(name) && !IsDirectoryEntry(name) && (type == 0 || type == S_IFREG);
}

std::string Unpacker::RepeatedFileName() const {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < m_directory.size(); ++i) {
        if (IsExtractableFile(static_cast<int>(i))) {
            names.push_back(EntryFileName(m_directory[i].name));
        }
    }
    std::sort(names.begin(), names.end());
    const auto repeated = std::adjacent_find(names.begin(), names.end());
    return repeated == names.end() ? std::string() : *repeated;
}

void Unpacker::NoteLeftoversOnce(const OutputFolder& folder, WindowOperations& ops) {
    const std::optional<std::pair<dev_t, ino_t>> identity = folder.Identity();
    if (!identity) {
        return;
    }
    const std::pair<dev_t, ino_t> id = *identity;
    if (std::find(m_notedFolders.begin(), m_notedFolders.end(), id) != m_notedFolders.end()) {
        return;
    }
    m_notedFolders.push_back(id);
    NoteLeftovers(folder, ops);
}

bool Unpacker::CheckAll(WindowOperations& ops, int& fileCount) {
    fileCount = 0;
    RewindUnpackStream();
    m_zipName.clear();
    std::optional<Progress> started = StartWalk();
    if (!started) {
        return false;
    }
    Progress& progress = *started;
    bool intact = true;
    // zip_fread fills what it returns: the block is not cleared first.
    const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kExtractBlock);
    for (std::size_t i = 0; i < m_directory.size() && intact && !m_aborted; ++i) {
        const ZipEntryInfo& entry = m_directory[i];
        if (IsExtractableFile(static_cast<int>(i))) {
            ++fileCount;
        }
        // Empty entries read nothing below: a set of many of them is checked here between entries.
        if (ops.CancelRequested()) {
            m_aborted = true;
            Fail(kUserAbortedOperation);
            break;
        }
        zip_stat_t st;
        if (const auto whole = ReadWhole(static_cast<int>(i), st)) {
            progress.Advance(static_cast<int64_t>(whole->size()), ops);
            continue;
        }
        const EntryReader file = OpenEntry(m_archive.get(), static_cast<int>(i));
        if (!file) {
            Fail(PrintableEntryName(entry.name) + ": " + zip_error_strerror(zip_get_error(m_archive.get())));
            intact = false;
            break;
        }
        // libzip compares the CRC and the size once the entry has been read to its end.
        for (;;) {
            const zip_int64_t read = zip_fread(file.get(), buffer.get(), kExtractBlock);
            if (read < 0) {
                Fail(PrintableEntryName(entry.name) + ": " + zip_error_strerror(zip_file_get_error(file.get())));
                intact = false;
                break;
            }
            if (read == 0) {
                break;
            }
            progress.Advance(read, ops);
            if (ops.CancelRequested()) {
                m_aborted = true;
                Fail(kUserAbortedOperation);
                break;
            }
        }
    }
    CloseArchive();
    return intact && !m_aborted;
}

bool Unpacker::ExtractEntry(int index, const std::string& destDir, WindowOperations& ops) {
    m_lastError.clear();
    OutputFolder folder;
    return OpenDestination(destDir, folder) && ExtractEntry(index, folder, ops);
}

bool Unpacker::ExtractEntry(int index, const OutputFolder& folder, WindowOperations& ops, bool madeEmpty) {
    m_lastError.clear();
    m_aborted = false;
    if (m_archive == nullptr && !ReadDirectory()) {
        return false;
    }
    if (index < 0 || static_cast<std::size_t>(index) >= m_directory.size()) {
        Fail("No such archive entry");
        return false;
    }
    NoteLeftoversOnce(folder, ops);
    Progress progress;
    progress.total = m_directory[static_cast<std::size_t>(index)].size;
    return ExtractOne(index, folder, ops, progress, madeEmpty) == Outcome::Extracted;
}

struct Unpacker::Batched {
    // Its position among the entries to extract, its entry, its name in the folder.
    std::size_t position = 0;
    int index = 0;
    std::string fileName;
    // In the buffer of its batch.
    std::span<const uint8_t> data;
    mode_t mode = 0;
    std::optional<time_t> modified;
    // What became of it: placed; or why not (errno; EEXIST: the name was taken, and the written
    // file waits in pending for the question).
    bool placed = false;
    int error = 0;
    PendingFile pending;
};

struct Unpacker::Batch {
    // At most this many files, and this many bytes unless one file alone is larger. Two batches are
    // in memory at once, their buffers kept from one batch to the next (a huge page each where the
    // system has them: the memory's first touch costs one fault, not hundreds).
    static constexpr std::size_t kFiles = 256;
    static constexpr std::size_t kBytes = 2 << 20;

    std::vector<Batched> files;

    // Whether size more bytes can join the batch; an empty batch takes any size.
    [[nodiscard]] bool Takes(std::size_t size) const { return files.empty() || used + size <= buffer.size(); }
    [[nodiscard]] bool Full() const { return files.size() == kFiles; }
    // Where the next size bytes go; the buffer grows only while the batch is empty. Null when the
    // memory cannot be had.
    uint8_t* Space(std::size_t size) {
        if (used + size > buffer.size() && !buffer.Allocate(std::max(size, kBytes))) {
            return nullptr;
        }
        return buffer.data() + used;
    }
    // The file whose data fill the size bytes at Space.
    Batched& Add(std::size_t size) {
        Batched& file = files.emplace_back();
        file.data = {buffer.data() + used, size};
        used += size;
        return file;
    }
    // Forgets the files; the buffer stays for the next batch unless one large file made it grow.
    void Clear() {
        files.clear();
        used = 0;
        if (buffer.size() > kBytes) {
            buffer.Release();
        }
    }

private:
    LargeBuffer buffer;
    std::size_t used = 0;
};

void Unpacker::ExtractEntries(const std::vector<int>& indexes, const OutputFolder& folder, bool madeEmpty,
                              WindowOperations& ops, const std::function<void(std::size_t)>& starting,
                              const std::function<void(std::size_t, bool)>& done) {
    if (!madeEmpty || (m_archive == nullptr && !ReadDirectory())) {
        for (std::size_t i = 0; i < indexes.size() && !ops.CancelRequested(); ++i) {
            starting(i);
            done(i, ExtractEntry(indexes[i], folder, ops, madeEmpty));
        }
        return;
    }
    NoteLeftoversOnce(folder, ops);
    if (!m_umask) {
        m_umask = CurrentUmask();
    }
    // Asked once here: the other thread then only reads what the folder knows of itself.
    (void)folder.Identity();
    LearnRoomIn(folder);
    // One batch is written while the next is filled: the second thread begins on it at once, this
    // one once the next is ready. Their buffers stay from one call to the next.
    if (!m_batches) {
        m_batches = std::make_unique<std::array<Batch, 2>>();
    }
    struct Batches {
        SharedBatch& writers;
        Batch* writing;
        Batch* filling;
        // Whatever way the run ends, the other thread is done with the batch before its files go
        // (on the usual ways out, it is already finished and told of).
        ~Batches() {
            writers.Abandon();
            writing->Clear();
            filling->Clear();
        }
    } batches{m_batchWriters, &(*m_batches)[0], &(*m_batches)[1]};
    const auto finishWriting = [&] {
        m_batchWriters.Finish();
        for (Batched& file : batches.writing->files) {
            m_lastError.clear();
            done(file.position, TakeBatched(file, folder, ops) == Outcome::Extracted);
        }
        batches.writing->Clear();
    };
    const auto handOver = [&] {
        finishWriting();
        std::swap(batches.writing, batches.filling);
        m_batchWriters.Start(batches.writing->files.size(),
                             [&files = batches.writing->files, &folder, umask = *m_umask](std::size_t i) {
                                 WriteBatched(files[i], folder, umask);
                             });
    };
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        // A stopped extraction ends with the files it has read: those are written whole, no other is tried.
        if (ops.CancelRequested()) {
            handOver();
            finishWriting();
            return;
        }
        starting(i);
        const int index = indexes[i];
        zip_stat_t st;
        const bool batched = !ops.CancelRequested() && CanBatch(index, folder, st);
        if (batched && !batches.filling->Takes(static_cast<std::size_t>(st.size))) {
            handOver();
        }
        if (!batched || !ReadIntoBatch(index, i, st, *batches.filling)) {
            // The usual way, after the files before it.
            handOver();
            finishWriting();
            done(i, ExtractEntry(index, folder, ops, madeEmpty));
            continue;
        }
        if (batches.filling->Full()) {
            handOver();
        }
    }
    handOver();
    finishWriting();
}

bool Unpacker::CanBatch(int index, const OutputFolder& folder, zip_stat_t& st) {
    // Room known in this folder; else the usual way asks the system (and reads the entry itself).
    const std::optional<std::pair<dev_t, ino_t>> where = folder.Identity();
    zip_stat_init(&st);
    return IsExtractableFile(index) && m_knownRoom && where && m_knownRoom->folder == *where &&
           zip_stat_index(m_archive.get(), static_cast<zip_uint64_t>(index), 0, &st) == 0 && WholeEntryReader::Fits(st);
}

bool Unpacker::ReadIntoBatch(int index, std::size_t position, const zip_stat_t& st, Batch& batch) {
    const auto size = static_cast<std::size_t>(st.size);
    uint8_t* const into = batch.Space(size);
    if (into == nullptr || !WholeReader().ReadInto(m_archive.get(), index, st, into) || !m_knownRoom->Take(size)) {
        return false;
    }
    Batched& file = batch.Add(size);
    file.position = position;
    file.index = index;
    file.fileName = EntryFileName(m_directory[static_cast<std::size_t>(index)].name);
    file.mode = ExtractedMode(index);
    if ((st.valid & ZIP_STAT_MTIME) != 0) {
        file.modified = st.mtime;
    }
    return true;
}

void Unpacker::WriteBatched(Batched& file, const OutputFolder& folder, mode_t umask) {
    PendingFile pending;
    if (!CreatePendingFile(folder, file.fileName, pending) ||
        !WriteAll(pending.Descriptor(), file.data.data(), file.data.size())) {
        file.error = errno;
        return;
    }
    if (file.modified) {
        SetModified(pending.Descriptor(), *file.modified);
    }
    file.placed = LinkExtracted(pending, std::nullopt, file.mode, umask);
    file.error = file.placed ? 0 : errno;
    if (file.error == EEXIST) {
        file.pending = std::move(pending);
    }
}

Unpacker::Outcome Unpacker::TakeBatched(Batched& file, const OutputFolder& folder, WindowOperations& ops) {
    const std::string target = folder.Path() + file.fileName;
    Progress progress;
    progress.total = static_cast<int64_t>(file.data.size());
    if (file.placed || file.error == EEXIST) {
        progress.Advance(progress.total, ops);
    }
    if (file.placed) {
        ++m_extractedCount;
        m_lastExtracted = target;
        return Outcome::Extracted;
    }
    if (file.error == EEXIST) {
        // Written, but the name was taken meanwhile: the question, as for any file.
        return PlaceExtracted(file.index, folder, file.fileName, file.pending, std::nullopt, ops);
    }
    Fail(target + ": " + ErrnoText(file.error));
    return Outcome::Failed;
}

bool Unpacker::OpenDestination(const std::string& destDir, OutputFolder& folder) {
    if (folder.Open(destDir.empty() ? std::string("./") : destDir)) {
        return true;
    }
    Fail(destDir + ": " + ErrnoText(errno));
    return false;
}

void Unpacker::Progress::Advance(int64_t bytes, WindowOperations& ops) {
    done += bytes;
    const int percent = total > 0 ? static_cast<int>(std::min<int64_t>(done * 100 / total, 100)) : 100;
    if (percent != lastPercent) {
        lastPercent = percent;
        ops.SetProgress(percent);
        ops.PumpEvents();
    }
}

Unpacker::Outcome Unpacker::ExtractOne(int index, const OutputFolder& folder, WindowOperations& ops, Progress& progress,
                                       bool madeEmpty) {
    if (RefuseUnextractable(index, ops)) {
        return Outcome::Skipped;
    }
    const std::string fileName = EntryFileName(m_directory[static_cast<std::size_t>(index)].name);
    const std::string target = folder.Path() + fileName;
    // In a folder the run made, the name is free unless the run took it: placing the file finds that
    // out (the link never replaces) and asks then.
    const std::optional<FileIdentity> existing = madeEmpty ? std::nullopt : IdentityAt(folder, fileName);
    switch (ConsentToReplace(folder, existing, fileName, ops)) {
    case Consent::IsTheArchive:
        Fail(target + ": is the archive being read; not replaced");
        return Outcome::Skipped;
    case Consent::NotAFile:
        FailNotAFile(folder, fileName);
        return Outcome::Skipped;
    case Consent::Declined:
        Fail(target + ": exists; kept the existing file");
        return Outcome::Skipped;
    case Consent::NameFree:
    case Consent::Agreed:
        break;
    }
    if (!HasRoomFor(index, folder, target)) {
        return Outcome::Failed;
    }
    // The data go to a file of our own without a name (or a hidden one, mode 0600) in the folder
    // held open, which takes the target's name only once complete; until then it goes with its
    // owner on every way out.
    PendingFile pending;
    if (!CreatePendingFile(folder, fileName, pending)) {
        Fail(target + ": " + ErrnoText(errno));
        return Outcome::Failed;
    }
    if (const Outcome written = WriteEntry(index, target, pending.Descriptor(), ops, progress);
        written != Outcome::Extracted) {
        return written;
    }
    return PlaceExtracted(index, folder, fileName, pending, existing, ops);
}

bool Unpacker::RefuseUnextractable(int index, WindowOperations& ops) {
    const std::string& name = m_directory[static_cast<std::size_t>(index)].name;
    if (!IsSafeEntryName(name)) {
        ops.AppendLog("Skipped unsafe archive entry: " + PrintableEntryName(name));
        Fail(PrintableEntryName(name) + ": unsafe archive entry name");
        return true;
    }
    if (IsDirectoryEntry(name)) {
        return true;
    }
    if (!IsExtractableFile(index)) {
        // A link would be written as a file holding its target, a device or FIFO as its bytes.
        const bool link = (StoredMode(index) & S_IFMT) == S_IFLNK;
        ops.AppendLog(std::string(link ? "Skipped symbolic link archive entry: " : "Skipped special archive entry: ") +
                      PrintableEntryName(name));
        Fail(PrintableEntryName(name) + (link ? ": a symbolic link" : ": not a regular file") + "; not extracted");
        return true;
    }
    return false;
}

namespace {

// What the entry fileName in folder is when it is there and not a regular file ("is a folder"); empty
// otherwise. A link is not followed.
std::string NotAFileAt(const OutputFolder& folder, const std::string& fileName) {
    struct stat st {};
    if (::fstatat(folder.Descriptor(), fileName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISREG(st.st_mode)) {
        return {};
    }
    return S_ISDIR(st.st_mode) ? "is a folder" : S_ISLNK(st.st_mode) ? "is a symbolic link" : "is not a regular file";
}

} // namespace

void Unpacker::FailNotAFile(const OutputFolder& folder, const std::string& fileName) {
    const std::string what = NotAFileAt(folder, fileName);
    Fail(folder.Path() + fileName + " " + (what.empty() ? "is not a regular file" : what) +
         "; the file of that name was not extracted.");
}

Unpacker::Consent Unpacker::ConsentToReplace(const OutputFolder& folder, const std::optional<FileIdentity>& found,
                                             const std::string& fileName, WindowOperations& ops) const {
    if (!found) {
        return Consent::NameFree;
    }
    if (m_archiveIdentity && found->SameFile(*m_archiveIdentity)) {
        return Consent::IsTheArchive;
    }
    // Replacing moves what is there aside: a folder would go with everything in it.
    if (!NotAFileAt(folder, fileName).empty()) {
        return Consent::NotAFile;
    }
    return ops.AskYesNo("Replace existing file " + fileName + "?", "File Exists Alert") ? Consent::Agreed
                                                                                        : Consent::Declined;
}

bool Unpacker::HasRoomFor(int index, const OutputFolder& folder, const std::string& target) {
    // The declared size must fit: a few bytes of archive may stand for gigabytes of output.
    const auto size = static_cast<uint64_t>(m_directory[static_cast<std::size_t>(index)].size);
    const std::optional<std::pair<dev_t, ino_t>> where = folder.Identity();
    if (m_knownRoom && where && m_knownRoom->folder == *where && m_knownRoom->Take(size)) {
        return true;
    }
    const std::optional<uint64_t> free = FreeSpaceIn(folder);
    if (free && size > *free) {
        Fail(target + ": not enough free space (" + std::to_string(size) + " bytes needed, " + std::to_string(*free) +
             " free)");
        return false;
    }
    m_knownRoom.reset();
    if (free && where) {
        m_knownRoom = KnownRoom{*where, *free};
        static_cast<void>(m_knownRoom->Take(size));
    }
    return true;
}

void Unpacker::LearnRoomIn(const OutputFolder& folder) {
    const std::optional<std::pair<dev_t, ino_t>> where = folder.Identity();
    if (!where || (m_knownRoom && m_knownRoom->folder == *where)) {
        return;
    }
    m_knownRoom.reset();
    if (const std::optional<uint64_t> free = FreeSpaceIn(folder)) {
        m_knownRoom = KnownRoom{*where, *free};
    }
}

bool Unpacker::KnownRoom::Take(uint64_t size) {
    // What a file of size bytes may take, counted high: whole blocks of the largest size in use,
    // and one more for the file system's own records.
    constexpr uint64_t kBlock = 64 * 1024;
    const uint64_t charge = (size / kBlock + 2) * kBlock;
    if (size > bytes || charge > bytes) {
        return false;
    }
    bytes -= charge;
    return true;
}

Unpacker::Outcome Unpacker::PlaceExtracted(int index, const OutputFolder& folder, const std::string& fileName,
                                           PendingFile& pending, const std::optional<FileIdentity>& existing,
                                           WindowOperations& ops) {
    const mode_t mode = ExtractedMode(index);
    if (!m_umask) {
        m_umask = CurrentUmask();
    }
    bool placed = LinkExtracted(pending, existing, mode, *m_umask);
    if (!placed && errno == EEXIST) {
        // Something took the name while we were extracting: the same question applies to it.
        const std::optional<FileIdentity> now = IdentityAt(folder, fileName);
        const Consent consent = ConsentToReplace(folder, now, fileName, ops);
        if (consent == Consent::NotAFile) {
            FailNotAFile(folder, fileName);
            return Outcome::Skipped;
        }
        if (consent == Consent::Agreed) {
            placed = LinkExtracted(pending, now, mode, *m_umask);
        } else {
            errno = EEXIST;
        }
    }
    const std::string target = folder.Path() + fileName;
    if (!placed) {
        const int error = errno;
        Fail(target + (error == EEXIST ? std::string(": exists; kept the existing file") : ": " + ErrnoText(error)));
        return error == EEXIST ? Outcome::Skipped : Outcome::Failed;
    }
    ++m_extractedCount;
    m_lastExtracted = target;
    return Outcome::Extracted;
}

Unpacker::Outcome Unpacker::WriteEntry(int index, const std::string& target, int fd, WindowOperations& ops,
                                       Progress& progress) {
    zip_stat_t st;
    const std::optional<std::span<const uint8_t>> whole = ReadWhole(index, st);
    const Outcome outcome =
        whole ? WriteWhole(*whole, target, fd, ops, progress) : StreamEntry(index, target, fd, ops, progress);
    if (outcome == Outcome::Extracted && (st.valid & ZIP_STAT_MTIME) != 0) {
        SetModified(fd, st.mtime);
    }
    return outcome;
}

std::optional<std::span<const uint8_t>> Unpacker::ReadWhole(int index, zip_stat_t& st) {
    zip_stat_init(&st);
    if (zip_stat_index(m_archive.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0) {
        zip_stat_init(&st);
        return std::nullopt;
    }
    return WholeReader().Read(m_archive.get(), index, st);
}

WholeEntryReader& Unpacker::WholeReader() {
    if (!m_wholeReader) {
        m_wholeReader = std::make_unique<WholeEntryReader>();
    }
    return *m_wholeReader;
}

Unpacker::Outcome Unpacker::WriteWhole(std::span<const uint8_t> data, const std::string& target, int fd,
                                       WindowOperations& ops, Progress& progress) {
    if (!WriteAll(fd, data.data(), data.size())) {
        Fail(target + ": " + ErrnoText(errno));
        return Outcome::Failed;
    }
    progress.Advance(static_cast<int64_t>(data.size()), ops);
    if (ops.CancelRequested()) {
        m_aborted = true;
        Fail(target + ": " + kUserAbortedOperation);
        return Outcome::Aborted;
    }
    return Outcome::Extracted;
}

Unpacker::Outcome Unpacker::StreamEntry(int index, const std::string& target, int fd, WindowOperations& ops,
                                        Progress& progress) {
    const ZipEntryInfo& entry = m_directory[static_cast<std::size_t>(index)];
    const EntryReader file = OpenEntry(m_archive.get(), index);
    if (!file) {
        Fail(target + ": " + zip_error_strerror(zip_get_error(m_archive.get())));
        return Outcome::Failed;
    }
    int64_t written = 0;
    // One block for every entry extracted: zip_fread fills what it returns.
    if (!m_block) {
        m_block = std::make_unique_for_overwrite<uint8_t[]>(kExtractBlock);
    }
    uint8_t* const buffer = m_block.get();
    for (;;) {
        const zip_int64_t read = zip_fread(file.get(), buffer, kExtractBlock);
        if (read < 0) {
            Fail(target + ": " + zip_error_strerror(zip_file_get_error(file.get())));
            return Outcome::Failed;
        }
        if (read == 0) {
            // A deflated stream is checked by its CRC alone, which holds for data shorter than declared:
            // they are refused as stored ones are.
            if (static_cast<uint64_t>(written) != static_cast<uint64_t>(entry.size)) {
                Fail(target + ": the data end before the declared size of " +
                     std::to_string(static_cast<uint64_t>(entry.size)) + " bytes");
                return Outcome::Failed;
            }
            return Outcome::Extracted;
        }
        written += read;
        if (static_cast<uint64_t>(written) > static_cast<uint64_t>(entry.size)) {
            Fail(target + ": the data grow past the declared size of " +
                 std::to_string(static_cast<uint64_t>(entry.size)) + " bytes");
            return Outcome::Failed;
        }
        if (!WriteAll(fd, buffer, static_cast<std::size_t>(read))) {
            Fail(target + ": " + ErrnoText(errno));
            return Outcome::Failed;
        }
        progress.Advance(read, ops);
        if (ops.CancelRequested()) {
            m_aborted = true;
            Fail(target + ": " + kUserAbortedOperation);
            return Outcome::Aborted;
        }
    }
}

} // namespace tarnwick
