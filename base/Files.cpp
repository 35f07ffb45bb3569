#include "base/Files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <utility>

namespace tarnwick {

bool LargeBuffer::Allocate(std::size_t size) {
    Release();
    constexpr std::size_t kHugePage = 2 << 20;
    // A buffer of half a huge page or more takes huge pages: clearing the rest of the page costs less
    // than a fault for each 4 KiB page of the half. A smaller one takes ordinary pages.
    const bool huge = size >= kHugePage / 2;
    const std::size_t rounded = huge ? (size + kHugePage - 1) / kHugePage * kHugePage : size;
    // One huge page more than needed, so that the buffer can start on a huge-page boundary.
    const std::size_t mapSize = huge ? rounded + kHugePage : size;
    void* map = ::mmap(nullptr, mapSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) {
        errno = ENOMEM;
        return false;
    }
    m_map = map;
    m_mapSize = mapSize;
    m_data = static_cast<uint8_t*>(map);
    m_size = size;
    if (huge) {
        const auto start = (reinterpret_cast<uintptr_t>(map) + kHugePage - 1) & ~static_cast<uintptr_t>(kHugePage - 1);
        m_data = reinterpret_cast<uint8_t*>(start);
        // Without huge pages (or with them switched off) the memory works all the same.
        ::madvise(m_data, rounded, MADV_HUGEPAGE);
    }
    return true;
}

void LargeBuffer::Release() {
    if (m_map != nullptr) {
        ::munmap(m_map, m_mapSize);
    }
    m_map = nullptr;
    m_mapSize = 0;
    m_data = nullptr;
    m_size = 0;
}

void UniqueDescriptor::Reset(int fd) {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = fd;
}

FileIdentity IdentityOfStat(const struct stat& st) {
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

UniqueDescriptor OpenRegularFile(const std::string& path, struct stat& st) {
    return OpenRegularFileAt(AT_FDCWD, path, st);
}

std::string OpenFailureText(int error) {
    return error == EINVAL ? std::string("not a regular file") : std::string(std::strerror(error));
}

UniqueDescriptor OpenRegularFileAt(int folder, const std::string& path, struct stat& st) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer: only the fstat below may say no.
    UniqueDescriptor fd(::openat(folder, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.Valid()) {
        return fd;
    }
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return {};
    }
    // O_NONBLOCK stays: it has no effect on reading a regular file.
    return fd;
}

BufferedReader::~BufferedReader() {
    Close();
}

bool BufferedReader::Open(const std::string& path) {
    Close();
    struct stat st {};
    m_fd = OpenRegularFile(path, st).Release();
    return m_fd >= 0 && Start();
}

bool BufferedReader::OpenDescriptor(int fd) {
    Close();
    m_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (m_fd < 0) {
        return false;
    }
    // The copy shares the file position with fd: reading starts at the beginning all the same.
    if (::lseek(m_fd, 0, SEEK_SET) != 0) {
        const int error = errno;
        Close();
        errno = error;
        return false;
    }
    return Start();
}

bool BufferedReader::Start() {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Close();
        errno = EINVAL;
        return false;
    }
    m_identity = IdentityOfStat(st);
    ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // A small file gets a small buffer: mapping a whole block for a few bytes costs more than the read.
    constexpr std::size_t kSmallestBuffer = 64 * 1024;
    const std::size_t bufferSize = static_cast<std::size_t>(
        std::clamp<uint64_t>(static_cast<uint64_t>(std::max<off_t>(st.st_size, 0)), kSmallestBuffer, kIoBlockSize));
    if (!m_buffer.Allocate(bufferSize)) {
        Close();
        errno = ENOMEM;
        return false;
    }
    m_begin = m_end = 0;
    m_read = 0;
    m_eof = false;
    m_failed = false;
    return true;
}

bool BufferedReader::ChangedSinceOpened() const {
    struct stat st {};
    return ::fstat(m_fd, &st) != 0 || !IdentityOfStat(st).SameFileUnchanged(m_identity);
}

std::size_t BufferedReader::ReadOnce(uint8_t* to, std::size_t count) {
    iovec piece{to, count};
    return ReadOnce(&piece, 1);
}

std::size_t BufferedReader::ReadOnce(const iovec* pieces, std::size_t count) {
    for (;;) {
        const ssize_t got = ::readv(m_fd, pieces, static_cast<int>(std::min<std::size_t>(count, IOV_MAX)));
        if (got > 0) {
            m_read += static_cast<uint64_t>(got);
            return static_cast<std::size_t>(got);
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        m_eof = true;
        // A file that ends before the size it had when it was opened was cut while being read: its
        // data is incomplete, an error like any other.
        m_failed = got < 0 || m_read < static_cast<uint64_t>(m_identity.size);
        return 0;
    }
}

std::size_t BufferedReader::ReadPieces(std::span<const iovec> pieces) {
    std::size_t done = 0;
    // What the buffer holds comes first; the rest goes from the file straight into the pieces.
    std::vector<iovec> left;
    left.reserve(pieces.size());
    for (const iovec& piece : pieces) {
        auto* to = static_cast<uint8_t*>(piece.iov_base);
        const std::size_t take = std::min(piece.iov_len, m_end - m_begin);
        std::copy(m_buffer.data() + m_begin, m_buffer.data() + m_begin + take, to);
        m_begin += take;
        done += take;
        if (take < piece.iov_len) {
            left.push_back({to + take, piece.iov_len - take});
        }
    }
    std::size_t first = 0;
    while (first < left.size() && !m_eof && m_fd >= 0) {
        std::size_t got = ReadOnce(left.data() + first, left.size() - first);
        done += got;
        // Past the pieces filled, into the one filled in part.
        while (got > 0 && got >= left[first].iov_len) {
            got -= left[first++].iov_len;
        }
        if (got > 0) {
            left[first].iov_base = static_cast<uint8_t*>(left[first].iov_base) + got;
            left[first].iov_len -= got;
        }
    }
    return done;
}

std::size_t BufferedReader::Read(uint8_t* data, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        if (m_begin == m_end) {
            if (m_eof || m_fd < 0) {
                break;
            }
            // Large requests bypass the buffer.
            if (count - done >= m_buffer.size()) {
                done += ReadOnce(data + done, count - done);
                continue;
            }
            m_begin = 0;
            m_end = ReadOnce(m_buffer.data(), m_buffer.size());
            continue;
        }
        const std::size_t take = std::min(count - done, m_end - m_begin);
        std::copy(m_buffer.data() + m_begin, m_buffer.data() + m_begin + take, data + done);
        m_begin += take;
        done += take;
    }
    return done;
}

void BufferedReader::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_buffer.Release();
}

namespace {

std::atomic<bool> g_namelessFiles{true};

constexpr std::size_t kHiddenSuffixLength = 8;
constexpr std::string_view kHiddenEnd = ".part";
constexpr std::string_view kHiddenDigits = "0123456789abcdefghijklmnopqrstuvwxyz";

// The folder part of path ("" when it has none, then the working directory) and its last name.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {std::string(), path};
    }
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// A fresh hidden name beside name, ".NAME.XXXXXXXX.part"; empty (errno set) without random bytes.
std::string HiddenNameFor(const std::string& name) {
    unsigned char random[kHiddenSuffixLength];
    if (RAND_bytes(random, sizeof random) != 1) {
        errno = EIO;
        return {};
    }
    // Keep the name within NAME_MAX even for long final names.
    std::string hidden = "." + name.substr(0, 200) + ".";
    for (unsigned char c : random) {
        hidden.push_back(kHiddenDigits[c % kHiddenDigits.size()]);
    }
    return hidden.append(kHiddenEnd);
}

bool IsHiddenName(std::string_view entry) {
    // "." + at least one character of the name + "." + the suffix + ".part"
    const std::size_t tail = 1 + kHiddenSuffixLength + kHiddenEnd.size();
    if (entry.size() < 2 + tail || entry.front() != '.' || !entry.ends_with(kHiddenEnd) ||
        entry[entry.size() - tail] != '.') {
        return false;
    }
    const std::string_view suffix = entry.substr(entry.size() - tail + 1, kHiddenSuffixLength);
    return suffix.find_first_not_of(kHiddenDigits) == std::string_view::npos;
}

// Creates a hidden file beside name in folder, exclusively, mode 0600: what is written may be
// plaintext, and the final permissions come only with the final name. The fd or -1.
int CreateHiddenAt(int folder, const std::string& name, std::string& hiddenName, bool readable) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        hiddenName = HiddenNameFor(name);
        if (hiddenName.empty()) {
            return -1;
        }
        const int fd = ::openat(folder, hiddenName.c_str(),
                                (readable ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// Cleared once the system refuses to link a descriptor itself (kernels before 6.10 without the
// privilege): from then on every link goes through /proc.
std::atomic<bool> g_linkDescriptors{true};

// Gives the open file fd the name name in folder; never replaces anything (EEXIST).
bool LinkFdAt(int fd, int folder, const std::string& name) {
    // The descriptor itself first: a path through /proc costs a lookup in procfs for every file,
    // which dominates the creation of many small ones.
    if (g_linkDescriptors.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) {
            return true;
        }
        if (errno == EEXIST) {
            return false;
        }
        if (errno == ENOENT) {
            g_linkDescriptors.store(false, std::memory_order_relaxed);
        }
    }
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, procPath.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    if (errno != ENOENT && errno != ENOTDIR) {
        return false;
    }
    // No /proc: the same link through the descriptor itself (needs privileges).
    const int saved = errno;
    if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) {
        return true;
    }
    if (errno != EEXIST) {
        errno = saved;
    }
    return false;
}

// Links the open file fd under a fresh hidden name beside name in folder; the name, or empty
// (errno set).
std::string LinkHiddenAt(int fd, int folder, const std::string& name) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string hidden = HiddenNameFor(name);
        if (hidden.empty() || LinkFdAt(fd, folder, hidden)) {
            return hidden;
        }
        if (errno != EEXIST) {
            return {};
        }
    }
    return {};
}

std::optional<struct stat> EntryAt(int folder, const std::string& name) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return st;
}

bool SameFile(const struct stat& st, const FileIdentity& expected) {
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim}.SameFile(expected);
}

// Moves from to to in folder unless to exists (any kind of entry, a dangling link included); 0 or
// errno.
int RenameNoReplaceAt(int folder, const std::string& from, const std::string& to) {
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // File systems without RENAME_NOREPLACE: link() refuses an existing target just the same.
    if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) == 0) {
        ::unlinkat(folder, from.c_str(), 0);
        return 0;
    }
    if (errno == EEXIST) {
        return EEXIST;
    }
    // No hard links either (FAT): the check and the rename are no longer one step.
    if (EntryAt(folder, to)) {
        return EEXIST;
    }
    return ::renameat(folder, from.c_str(), folder, to.c_str()) == 0 ? 0 : errno;
}

// Puts from in the place of to in folder when to is still the file expected (or gone); from is
// consumed. keptMode becomes the permissions of the file replaced, when there was one.
bool ReplaceAgreedAt(int folder, const std::string& from, const std::string& to, const FileIdentity& expected,
                     mode_t& keptMode) {
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_EXCHANGE) == 0) {
        // from now holds what was at to: keep the exchange only if that was the agreed file.
        const auto old = EntryAt(folder, from);
        if (old && SameFile(*old, expected)) {
            keptMode = old->st_mode & 0777;
            ::unlinkat(folder, from.c_str(), 0);
            return true;
        }
        ::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_EXCHANGE);
        errno = EEXIST;
        return false;
    }
    if (errno == ENOENT) {
        // The agreed file went away: the name is free, but nothing else may take it meanwhile.
        const int error = RenameNoReplaceAt(folder, from, to);
        errno = error;
        return error == 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // No atomic exchange on this file system: check, then replace.
    const auto current = EntryAt(folder, to);
    if (current && !SameFile(*current, expected)) {
        errno = EEXIST;
        return false;
    }
    if (current) {
        keptMode = current->st_mode & 0777;
    }
    return ::renameat(folder, from.c_str(), folder, to.c_str()) == 0;
}

} // namespace

OutputFolder::OutputFolder(OutputFolder&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_closer(std::move(other.m_closer)), m_path(std::move(other.m_path)),
      m_identity(std::exchange(other.m_identity, std::nullopt)) {}

OutputFolder& OutputFolder::operator=(OutputFolder&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
        m_closer = std::move(other.m_closer);
        m_path = std::move(other.m_path);
        m_identity = std::exchange(other.m_identity, std::nullopt);
    }
    return *this;
}

std::optional<std::pair<dev_t, ino_t>> OutputFolder::Identity() const {
    struct stat st {};
    if (!m_identity && m_fd >= 0 && ::fstat(m_fd, &st) == 0) {
        m_identity.emplace(st.st_dev, st.st_ino);
    }
    return m_identity;
}

bool OutputFolder::Open(const std::string& path) {
    Close();
    // O_PATH: a folder the user may write to but not list is a destination all the same.
    const int fd = ::open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        try {
            m_closer = std::shared_ptr<const void>(nullptr, [fd](const void*) { ::close(fd); });
        } catch (const std::bad_alloc&) {
            // The closer has closed the descriptor already.
            errno = ENOMEM;
            return false;
        }
        m_fd = fd;
    }
    m_path = path;
    if (!m_path.empty() && m_path.back() != '/') {
        m_path.push_back('/');
    }
    return m_fd >= 0;
}

bool OutputFolder::OpenCurrent() {
    if (!Open(".")) {
        return false;
    }
    m_path = CurrentDirectory();
    return true;
}

bool OutputFolder::Enter() const {
    return m_fd >= 0 && ::fchdir(m_fd) == 0;
}

OutputFolder OutputFolder::Duplicate() const {
    OutputFolder copy;
    if (m_fd >= 0) {
        copy.m_fd = m_fd;
        copy.m_closer = m_closer;
        copy.m_path = m_path;
        copy.m_identity = m_identity;
    }
    return copy;
}

void OutputFolder::Close() {
    m_closer.reset();
    m_fd = -1;
    m_path.clear();
    m_identity.reset();
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_folder(std::move(other.m_folder)), m_name(std::move(other.m_name)),
      m_hiddenName(std::move(other.m_hiddenName)) {
    other.m_hiddenName.clear();
}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
    if (this != &other) {
        Drop();
        m_fd = std::exchange(other.m_fd, -1);
        m_folder = std::move(other.m_folder);
        m_name = std::move(other.m_name);
        m_hiddenName = std::move(other.m_hiddenName);
        other.m_hiddenName.clear();
    }
    return *this;
}

std::string PendingFile::HiddenPath() const {
    return m_hiddenName.empty() ? std::string() : m_folder.Path() + m_hiddenName;
}

void PendingFile::Unname() {
    if (!m_hiddenName.empty()) {
        ::unlinkat(m_folder.Descriptor(), m_hiddenName.c_str(), 0);
        m_hiddenName.clear();
    }
}

void PendingFile::Drop() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    Unname();
    m_folder.Close();
}

void UseNamelessFiles(bool use) {
    g_namelessFiles = use;
}

bool CreatePendingFile(const OutputFolder& folder, const std::string& name, PendingFile& file, bool readable) {
    file = PendingFile();
    file.m_folder = folder.Duplicate();
    if (!file.m_folder.IsOpen()) {
        return false;
    }
    file.m_name = name;
    const int access = readable ? O_RDWR : O_WRONLY;
    if (g_namelessFiles) {
        // A file without a name: a killed run leaves nothing behind.
        file.m_fd = ::openat(file.m_folder.Descriptor(), ".", O_TMPFILE | access | O_CLOEXEC, 0600);
        if (file.m_fd >= 0) {
            return true;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
            file = PendingFile();
            return false;
        }
    }
    file.m_fd = CreateHiddenAt(file.m_folder.Descriptor(), name, file.m_hiddenName, readable);
    if (file.m_fd < 0) {
        const int error = errno;
        file.m_hiddenName.clear();
        file = PendingFile();
        errno = error;
        return false;
    }
    return true;
}

bool CreatePendingFile(const std::string& finalPath, PendingFile& file, bool readable) {
    const auto [folderPath, name] = SplitPath(finalPath);
    OutputFolder folder;
    return folder.Open(folderPath) && CreatePendingFile(folder, name, file, readable);
}

void ReadLocalTimeZoneOnce() {
    ::setenv("TZ", ":/etc/localtime", 0);
}

mode_t CurrentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

bool LinkIntoPlace(PendingFile& file, const std::optional<FileIdentity>& replaceable, mode_t mode) {
    return LinkIntoPlace(file, replaceable, mode, CurrentUmask());
}

bool LinkIntoPlace(PendingFile& file, const std::optional<FileIdentity>& replaceable, mode_t mode, mode_t umask) {
    if (file.m_fd < 0) {
        errno = EBADF;
        return false;
    }
    const int folder = file.m_folder.Descriptor();
    mode_t finalMode = mode & 0777 & ~umask;
    bool placed = false;
    if (file.m_hiddenName.empty() && !replaceable) {
        placed = LinkFdAt(file.m_fd, folder, file.m_name);
    } else {
        // Replacing needs a name to rename from: a hidden one for the moment of the exchange, and
        // the file is still owner-only under it.
        std::string from = file.m_hiddenName;
        if (from.empty()) {
            from = LinkHiddenAt(file.m_fd, folder, file.m_name);
            if (from.empty()) {
                return false;
            }
        }
        if (replaceable) {
            placed = ReplaceAgreedAt(folder, from, file.m_name, *replaceable, finalMode);
        } else {
            errno = RenameNoReplaceAt(folder, from, file.m_name);
            placed = errno == 0;
        }
        const int error = errno;
        if (placed) {
            file.m_hiddenName.clear();
        } else if (file.m_hiddenName.empty()) {
            ::unlinkat(folder, from.c_str(), 0);
        }
        errno = error;
    }
    if (placed) {
        // Only under its final name may the file be readable by others.
        ::fchmod(file.m_fd, finalMode);
    }
    return placed;
}

std::vector<std::string> EntryNamesIn(int folderFd) {
    std::vector<std::string> names;
    // A directory stream owns its descriptor: it reads through a copy, the caller's stays open.
    const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return names;
    }
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(listing);
    return names;
}

std::vector<std::string> LeftoversIn(const OutputFolder& folder) {
    std::vector<std::string> names = EntryNamesIn(folder.Descriptor());
    std::erase_if(names, [](const std::string& name) { return !IsHiddenName(name); });
    std::sort(names.begin(), names.end());
    return names;
}

FileOutputDevice::~FileOutputDevice() {
    Discard();
}

std::unique_ptr<FileOutputDevice> FileOutputDevice::Create(const std::string& finalPath,
                                                           const std::optional<FileIdentity>& replaceable) {
    const auto [folderPath, name] = SplitPath(finalPath);
    OutputFolder folder;
    if (!folder.Open(folderPath)) {
        return nullptr;
    }
    // A folder under the final name can never be replaced by a file: fail now, as opening it would
    // have, instead of writing the whole output and failing at the end.
    struct stat existing {};
    if (::fstatat(folder.Descriptor(), name.c_str(), &existing, 0) == 0 && S_ISDIR(existing.st_mode)) {
        errno = EISDIR;
        return nullptr;
    }
    std::unique_ptr<FileOutputDevice> device(new FileOutputDevice());
    if (!device->m_memory.Allocate(2 * kOutputBlockSize)) {
        return nullptr;
    }
    device->m_blocks = {device->m_memory.data(), device->m_memory.data() + kOutputBlockSize};
    if (!CreatePendingFile(folder, name, device->m_file)) {
        return nullptr;
    }
    device->m_replaceable = replaceable;
    return device;
}

bool WriteAll(int fd, const uint8_t* data, std::size_t count) {
    while (count > 0) {
        const ssize_t put = ::write(fd, data, count);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            if (put == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        data += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

int64_t ReadAt(int fd, uint8_t* data, uint64_t count, uint64_t offset) {
    uint64_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, data + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<uint64_t>(got);
    }
    return static_cast<int64_t>(done);
}

// Writes one full block. Runs on the writer thread while a block is pending, so it touches nothing
// the run uses meanwhile.
bool FileOutputDevice::WriteBlock(const uint8_t* data, std::size_t size) {
    if (WriteAll(m_file.Descriptor(), data, size)) {
        m_written += size;
        return true;
    }
    return false;
}

void FileOutputDevice::WriterLoop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_pending >= 0 || m_stop; });
        if (m_pending < 0) {
            return;
        }
        const uint8_t* data = m_blocks[static_cast<std::size_t>(m_pending)];
        const std::size_t size = m_pendingSize;
        const bool failed = m_failed;
        lock.unlock();
        const bool ok = failed ? false : WriteBlock(data, size);
        const int error = errno;
        lock.lock();
        if (!ok && !failed) {
            NoteFailure(error);
        }
        m_pending = -1;
        m_changed.notify_all();
    }
}

void FileOutputDevice::NoteFailure(int error) {
    int none = 0;
    m_error.compare_exchange_strong(none, error != 0 ? error : EIO);
    m_failed = true;
}

bool FileOutputDevice::Submit() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_pending < 0; });
    if (m_failed) {
        m_fill = 0;
        return false;
    }
    if (!m_writer.joinable() && !StartWriter()) {
        lock.unlock();
        // Where no thread can start, the block is written here before the run goes on.
        return Flush();
    }
    m_pending = m_current;
    m_pendingSize = m_fill;
    m_changed.notify_all();
    m_current ^= 1;
    m_fill = 0;
    return true;
}

bool FileOutputDevice::StartWriter() {
    if (m_noWriter) {
        return false;
    }
    try {
        m_writer = std::thread([this] { WriterLoop(); });
    } catch (const std::system_error&) {
        m_noWriter = true;
        return false;
    }
    return true;
}

bool FileOutputDevice::WaitIdle() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_pending < 0; });
    return !m_failed;
}

void FileOutputDevice::StopWriter() {
    if (!m_writer.joinable()) {
        return;
    }
    WaitIdle();
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_writer.join();
}

bool FileOutputDevice::Flush() {
    if (!WaitIdle()) {
        m_fill = 0;
        return false;
    }
    if (m_fill > 0) {
        if (WriteAll(m_file.Descriptor(), m_blocks[static_cast<std::size_t>(m_current)], m_fill)) {
            m_written += m_fill;
        } else {
            NoteFailure(errno);
        }
    }
    m_fill = 0;
    return !m_failed;
}

bool FileOutputDevice::Write(const uint8_t* data, std::size_t count) {
    if (m_file.Descriptor() < 0) {
        return false;
    }
    if (m_failed) {
        return false;
    }
    while (count > 0) {
        const std::size_t take = std::min(count, kOutputBlockSize - m_fill);
        std::memcpy(m_blocks[static_cast<std::size_t>(m_current)] + m_fill, data, take);
        m_fill += take;
        data += take;
        count -= take;
        if (m_fill == kOutputBlockSize && !Submit()) {
            return false;
        }
    }
    return true;
}

bool FileOutputDevice::WriteAt(uint64_t offset, const uint8_t* data, std::size_t count) {
    if (!Flush()) {
        return false;
    }
    while (count > 0) {
        const ssize_t put = ::pwrite(m_file.Descriptor(), data, count, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            NoteFailure(put < 0 ? errno : ENOSPC);
            return false;
        }
        data += put;
        count -= static_cast<std::size_t>(put);
        offset += static_cast<uint64_t>(put);
    }
    return true;
}

bool FileOutputDevice::Close() {
    if (m_file.Descriptor() < 0) {
        return !m_failed;
    }
    Flush();
    StopWriter();
    // The descriptor stays open: a file without a name lives only through it until Commit.
    return !m_failed;
}

CommitResult FileOutputDevice::Commit() {
    if (!Close() || m_file.Descriptor() < 0) {
        Discard();
        return CommitResult::WriteFailed;
    }
    // The bytes reach the disk before the name when something is lost otherwise: the file this one
    // replaces, or a source that is deleted after the run. A new file beside a kept source needs no
    // wait: a crash loses nothing the source does not still hold. Errors of delayed writes (NFS,
    // quotas) show at fsync or close, never later.
    if ((m_durable || m_replaceable) && ::fdatasync(m_file.Descriptor()) != 0 && errno != EINVAL && errno != EROFS) {
        NoteFailure(errno);
        Discard();
        return CommitResult::WriteFailed;
    }
    if (!LinkIntoPlace(m_file, m_replaceable)) {
        const int error = errno;
        Discard();
        errno = error;
        return error == EEXIST ? CommitResult::NameTaken : CommitResult::Failed;
    }
    // Named now: dropping it only closes it.
    m_file.Drop();
    return CommitResult::Committed;
}

std::string FileOutputDevice::ReadablePath() {
    if (m_file.Descriptor() < 0 || !Close()) {
        return {};
    }
    const std::string hidden = m_file.HiddenPath();
    if (!hidden.empty()) {
        return hidden;
    }
    return "/proc/self/fd/" + std::to_string(m_file.Descriptor());
}

void FileOutputDevice::Discard() {
    StopWriter();
    DropPendingFile(m_file);
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return IdentityOfStat(st);
}

std::optional<FileIdentity> IdentityAt(const OutputFolder& folder, const std::string& name) {
    const auto st = EntryAt(folder.Descriptor(), name);
    if (!st) {
        return std::nullopt;
    }
    return FileIdentity{st->st_dev, st->st_ino, st->st_size, st->st_mtim};
}

bool PathTaken(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::optional<uint64_t> FreeSpaceIn(const std::string& folder) {
    OutputFolder open;
    if (!open.Open(folder)) {
        return std::nullopt;
    }
    return FreeSpaceIn(open);
}

std::optional<uint64_t> FreeSpaceIn(const OutputFolder& folder) {
    struct statvfs st {};
    if (::fstatvfs(folder.Descriptor(), &st) != 0) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

namespace {

// A hidden name beside name that no file is likely to have: ".name.<16 random hex digits>.del".
std::string HiddenRemovalName(const std::string& name) {
    uint64_t random = 0;
    // Should the generator fail, the name is merely predictable: the move refuses a taken name.
    (void)RAND_bytes(reinterpret_cast<unsigned char*>(&random), sizeof random);
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random));
    // Within NAME_MAX even for long names.
    return "." + name.substr(0, 200) + "." + suffix + ".del";
}

// What speaks against removing the entry name in folder as the file read (a link is followed, as
// for reading); nullopt when nothing does.
std::optional<SourceRemoval> Objection(int folder, const std::string& name, const FileIdentity& read, bool renamed) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, 0) != 0) {
        return SourceRemoval::Failed;
    }
    const FileIdentity now = IdentityOfStat(st);
    if (!now.SameFile(read)) {
        return SourceRemoval::Replaced;
    }
    // Our own rename has just moved the change time of a renamed file: there the size and the
    // modification time must still be those read, which catches a write between the two checks.
    const bool unchanged = renamed ? now.size == read.size && now.modified.tv_sec == read.modified.tv_sec &&
                                         now.modified.tv_nsec == read.modified.tv_nsec
                                   : now.SameFileUnchanged(read);
    return unchanged ? std::nullopt : std::optional(SourceRemoval::Changed);
}

// The folder part of path, "." for a bare name.
std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

} // namespace

SourceRemoval RemoveSource(const std::string& path, const FileIdentity& read) {
    const std::string name = path.substr(path.rfind('/') + 1);
    // Every step below works in this one folder, whatever happens to the names leading to it.
    const UniqueDescriptor folder(::open(FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Valid()) {
        return SourceRemoval::Failed;
    }
    // The change time at the name still that of the opening: nothing has touched the file since,
    // the whole read included.
    if (const auto objection = Objection(folder.Get(), name, read, false)) {
        return *objection;
    }
    const std::string hidden = HiddenRemovalName(name);
    if (const int error = RenameNoReplaceAt(folder.Get(), name, hidden); error != 0) {
        errno = error;
        return SourceRemoval::Failed;
    }
    // The entry under the hidden name is exactly what gets unlinked: no one else knows that name.
    if (const auto objection = Objection(folder.Get(), hidden, read, true)) {
        (void)RenameNoReplaceAt(folder.Get(), hidden, name);
        return *objection == SourceRemoval::Failed ? SourceRemoval::Replaced : *objection;
    }
    if (::unlinkat(folder.Get(), hidden.c_str(), 0) != 0) {
        const int error = errno;
        (void)RenameNoReplaceAt(folder.Get(), hidden, name);
        errno = error;
        return SourceRemoval::Failed;
    }
    return SourceRemoval::Removed;
}

bool SyncFolderOf(const std::string& path) {
    const UniqueDescriptor folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Valid()) {
        return false;
    }
    // File systems that cannot sync a folder (or are read-only) have nothing to wait for.
    return ::fsync(folder.Get()) == 0 || errno == EINVAL || errno == EROFS;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t FileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        return 0;
    }
    return static_cast<int64_t>(st.st_size);
}

bool RemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

bool MoveInto(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

std::string WorkingDirectory() {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

std::string CurrentDirectory() {
    std::string dir = WorkingDirectory();
    if (dir.empty() || dir.back() != '/') {
        dir.push_back('/');
    }
    return dir;
}

std::string AbsolutePath(const std::string& path) {
    const std::filesystem::path given(path);
    std::string absolute =
        (given.is_absolute() ? given : std::filesystem::path(CurrentDirectory()) / given).lexically_normal().string();
    while (absolute.size() > 1 && absolute.back() == '/') {
        absolute.pop_back();
    }
    return absolute;
}

int64_t FileSizeOf(const std::string& name) {
    // stat needs no open handle, so a file we may not read still reports its size instead of
    // failing the caller.
    struct stat st {};
    if (name.empty() || ::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return 0;
    }
    return static_cast<int64_t>(st.st_size);
}

} // namespace tarnwick
