#pragma once

// Buffered file access for the drivers: reads and writes go to the system in large blocks, so the
// chunk layout of the container never dictates the system calls.

#include "base/OutputDevice.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <thread>
#include <vector>

namespace tarnwick {

inline constexpr std::size_t kIoBlockSize = 1 << 20;
inline constexpr std::size_t kOutputBlockSize = 4 << 20;

// Memory for the large I/O buffers, in huge pages where the system has them: the first touch of each
// 4 KiB page costs a fault, and on a virtual machine the faults of a few megabytes of buffers add
// tens of milliseconds to every run.
class LargeBuffer {
public:
    LargeBuffer() = default;
    ~LargeBuffer() { Release(); }
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;

    // False (errno set) when the memory cannot be had; what was held before is released either way.
    [[nodiscard]] bool Allocate(std::size_t size);
    void Release();
    [[nodiscard]] uint8_t* data() const { return m_data; }
    [[nodiscard]] std::size_t size() const { return m_size; }

private:
    void* m_map = nullptr;
    std::size_t m_mapSize = 0;
    uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

// A descriptor that its one owner closes on every way out.
class UniqueDescriptor {
public:
    UniqueDescriptor() = default;
    explicit UniqueDescriptor(int fd) : m_fd(fd) {}
    ~UniqueDescriptor() { Reset(); }
    UniqueDescriptor(UniqueDescriptor&& other) noexcept : m_fd(other.Release()) {}
    UniqueDescriptor& operator=(UniqueDescriptor&& other) noexcept {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }

    [[nodiscard]] int Get() const { return m_fd; }
    [[nodiscard]] bool Valid() const { return m_fd >= 0; }
    // Closes what is held and takes fd.
    void Reset(int fd = -1);
    [[nodiscard]] int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd = -1;
};

// The identity of the file st describes.
[[nodiscard]] FileIdentity IdentityOfStat(const struct stat& st);

// Why a regular file could not be opened for reading, the errno its opening left: "not a regular file"
// for anything else at the name, the system's words otherwise.
[[nodiscard]] std::string OpenFailureText(int error);
// Opens a regular file for reading, st describing it; anything else (a FIFO, a device, a folder) is
// refused at once (EINVAL), never waited on. The descriptor, invalid on failure (errno set).
[[nodiscard]] UniqueDescriptor OpenRegularFile(const std::string& path, struct stat& st);
// The same with a relative path looked up from the folder open as folder.
[[nodiscard]] UniqueDescriptor OpenRegularFileAt(int folder, const std::string& path, struct stat& st);

// A file read front to back through a large buffer.
class BufferedReader {
public:
    BufferedReader() = default;
    ~BufferedReader();
    BufferedReader(const BufferedReader&) = delete;
    BufferedReader& operator=(const BufferedReader&) = delete;

    // Opens a regular file; anything else (a FIFO, a device, a folder) is refused at once, never
    // waited on.
    [[nodiscard]] bool Open(const std::string& path);
    // Reads the regular file open as fd from its beginning, through a copy of the descriptor: fd
    // stays its owner's. For a file that has no name.
    [[nodiscard]] bool OpenDescriptor(int fd);
    // The file as it was opened (valid after a successful Open).
    [[nodiscard]] const FileIdentity& Identity() const { return m_identity; }
    // Asked after the last read: the file was written, cut or grown since it was opened (its size or
    // change time moved), so what was read may mix old and new contents.
    [[nodiscard]] bool ChangedSinceOpened() const;
    // Reads up to count bytes; fewer only at the end of the file (or on a read error).
    [[nodiscard]] std::size_t Read(uint8_t* data, std::size_t count);
    // Reads on into the pieces one after another, each filled before the next; the bytes read, fewer
    // than the pieces hold only at the end of the file (or on a read error). Bytes beyond those
    // buffered go from the file straight into the pieces.
    [[nodiscard]] std::size_t ReadPieces(std::span<const iovec> pieces);
    void Close();
    [[nodiscard]] bool IsOpen() const { return m_fd >= 0; }
    // A read failed, or the file ended before the size it had when it was opened (as opposed to the
    // end of the file being reached).
    [[nodiscard]] bool Failed() const { return m_failed; }

private:
    // Checks that the descriptor just opened is a regular file and resets the reading state.
    bool Start();
    // One read of up to count bytes, or into up to count pieces in turn; 0 at the end of the file or
    // on an error (then recorded).
    std::size_t ReadOnce(uint8_t* to, std::size_t count);
    std::size_t ReadOnce(const iovec* pieces, std::size_t count);

    int m_fd = -1;
    FileIdentity m_identity;
    LargeBuffer m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    uint64_t m_read = 0;
    bool m_eof = false;
    bool m_failed = false;
};

// A folder that outputs are written into, held open: every name in it is looked up relative to
// the descriptor, so a folder on the way that is swapped for a link once it is open can never
// redirect a file.
class OutputFolder {
public:
    OutputFolder() = default;
    ~OutputFolder() { Close(); }
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
    OutputFolder(OutputFolder&& other) noexcept;
    OutputFolder& operator=(OutputFolder&& other) noexcept;

    // Opens the folder at path, links followed: the folder the user named. Empty means the working
    // directory. False (errno set) when it cannot be opened as a folder.
    [[nodiscard]] bool Open(const std::string& path);
    // Opens the working directory, named by its path for messages.
    [[nodiscard]] bool OpenCurrent();
    // Makes this folder the working directory again.
    [[nodiscard]] bool Enter() const;
    // Another holder of the same folder: its descriptor is shared (a folder opened as a path only
    // has no position or state of its own) and closed when the last holder closes.
    [[nodiscard]] OutputFolder Duplicate() const;
    void Close();
    [[nodiscard]] bool IsOpen() const { return m_fd >= 0; }
    [[nodiscard]] int Descriptor() const { return m_fd; }
    // The path it was opened by, ending in '/' (empty for a relative "here"): for messages only.
    [[nodiscard]] const std::string& Path() const { return m_path; }
    // The folder's device and inode, asked of the system once while it stays open; nullopt when
    // it is not open or the system cannot tell.
    [[nodiscard]] std::optional<std::pair<dev_t, ino_t>> Identity() const;

private:
    int m_fd = -1;
    // Closes m_fd when the last holder goes.
    std::shared_ptr<const void> m_closer;
    std::string m_path;
    mutable std::optional<std::pair<dev_t, ino_t>> m_identity;
};

// A file in the folder of its final name that has no name yet (or, where the file system cannot
// do that, a hidden one only its owner can read); see LinkIntoPlace. Dropping it removes the file.
class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile() { Drop(); }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;

    [[nodiscard]] int Descriptor() const { return m_fd; }
    // The hidden name with its folder's path; empty for a file without a name.
    [[nodiscard]] std::string HiddenPath() const;
    // Takes the hidden name away at once; the file lives on through its descriptor.
    void Unname();
    // Closes the file and removes its hidden name.
    void Drop();

private:
    friend bool CreatePendingFile(const OutputFolder&, const std::string&, PendingFile&, bool);
    friend bool LinkIntoPlace(PendingFile&, const std::optional<FileIdentity>&, mode_t, mode_t);

    int m_fd = -1;
    OutputFolder m_folder;
    // The name the file is to take in m_folder.
    std::string m_name;
    // Empty for a file without a name.
    std::string m_hiddenName;
};

// Creates a pending file for the name name in folder, mode 0600, open for writing (and with
// readable for reading too); false (errno set) when that fails.
[[nodiscard]] bool CreatePendingFile(const OutputFolder& folder, const std::string& name, PendingFile& file,
                                     bool readable = false);
// The same for the folder and name of finalPath.
[[nodiscard]] bool CreatePendingFile(const std::string& finalPath, PendingFile& file, bool readable = false);
// Gives a pending file the name it was created for: never over an existing entry, except the file
// replaceable (when given) while it is still that very file. The file stays owner-only until it
// holds that name; then a new file gets mode within the umask, and a replaced one keeps the
// permissions of the file it replaced. Its hidden name is gone on success. On failure the pending
// file is left as it was and errno tells why (EEXIST: the name is taken).
[[nodiscard]] bool LinkIntoPlace(PendingFile& file, const std::optional<FileIdentity>& replaceable, mode_t mode = 0666);
// The same with the process's umask already known (for runs that place many files: asking for it
// takes two system calls).
[[nodiscard]] bool LinkIntoPlace(PendingFile& file, const std::optional<FileIdentity>& replaceable, mode_t mode,
                                 mode_t umask);
// Writes all count bytes at the descriptor's position; false (errno set; ENOSPC where the system
// took none) when that fails.
[[nodiscard]] bool WriteAll(int fd, const uint8_t* data, std::size_t count);
// Reads count bytes at offset into data; fewer only at the file's end. -1 with errno on failure.
[[nodiscard]] int64_t ReadAt(int fd, uint8_t* data, uint64_t count, uint64_t offset);
// The process's file mode creation mask.
[[nodiscard]] mode_t CurrentUmask();
// Has the C library read the local time zone once: with TZ unset it looks at /etc/localtime again for
// every local time it works out (once for each archive entry), and ":/etc/localtime" names the same
// zone. Called first thing by both programs, before any thread starts; a TZ already set is kept.
void ReadLocalTimeZoneOnce();
// Closes a pending file and removes its hidden name.
inline void DropPendingFile(PendingFile& file) {
    file.Drop();
}
// Off: pending files always get a hidden name, as on file systems without nameless files.
void UseNamelessFiles(bool use);
// Hidden files that runs killed while they held them left in folder: outputs that never took their
// name, and replaced files not yet removed. Names in folder, sorted.
[[nodiscard]] std::vector<std::string> LeftoversIn(const OutputFolder& folder);
// Every name in the folder open as folderFd but "." and "..", in the order the file system lists them
// (empty when it cannot be read). folderFd stays open.
[[nodiscard]] std::vector<std::string> EntryNamesIn(int folderFd);

// Output written to a pending file beside its final name and linked into place by Commit.
class FileOutputDevice final : public OutputDevice {
public:
    ~FileOutputDevice() override;
    // Creates the pending file in the folder of finalPath; replaceable is the file the user agreed
    // to replace (nullopt: the name must still be free at Commit). nullptr (errno set) on failure.
    [[nodiscard]] static std::unique_ptr<FileOutputDevice>
    Create(const std::string& finalPath, const std::optional<FileIdentity>& replaceable = std::nullopt);

    [[nodiscard]] bool Write(const uint8_t* data, std::size_t count) override;
    [[nodiscard]] bool WriteAt(uint64_t offset, const uint8_t* data, std::size_t count) override;
    [[nodiscard]] bool Close() override;
    [[nodiscard]] CommitResult Commit() override;
    void MakeDurable() override { m_durable = true; }
    void Discard() override;
    [[nodiscard]] int WriteError() const override { return m_error; }
    [[nodiscard]] std::string ReadablePath() override;

    // The hidden name of the pending file; empty when it has none.
    [[nodiscard]] std::string TempPath() const { return m_file.HiddenPath(); }

private:
    FileOutputDevice() = default;
    bool Flush();
    // Hands the full current block to the writer thread and continues in the other block.
    bool Submit();
    // Starts the writer thread; false where no thread can start (then never tried again).
    bool StartWriter();
    // Waits until the writer thread has written what it was given; false when a write failed.
    bool WaitIdle();
    void StopWriter();
    void WriterLoop();
    bool WriteBlock(const uint8_t* data, std::size_t size);
    // Marks the device failed; the first error number given is the one WriteError tells.
    void NoteFailure(int error);

    PendingFile m_file;
    std::optional<FileIdentity> m_replaceable;
    // Set by the writer thread too.
    std::atomic<bool> m_failed{false};
    std::atomic<int> m_error{0};
    bool m_durable = false;
    uint64_t m_written = 0;
    // Two blocks: the run fills one while a writer thread writes the other, so the disk and the
    // cipher work at the same time. Small outputs never start the thread.
    LargeBuffer m_memory;
    std::array<uint8_t*, 2> m_blocks{};
    int m_current = 0;
    std::size_t m_fill = 0;
    std::thread m_writer;
    bool m_noWriter = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_pending = -1;
    std::size_t m_pendingSize = 0;
    bool m_stop = false;
};

// The entry at path itself (a link is not followed); nullopt when there is none.
[[nodiscard]] std::optional<FileIdentity> IdentityOf(const std::string& path);
// The entry name in folder itself (a link is not followed); nullopt when there is none.
[[nodiscard]] std::optional<FileIdentity> IdentityAt(const OutputFolder& folder, const std::string& name);
// Anything at the name, a dangling link included.
[[nodiscard]] bool PathTaken(const std::string& path);
// Bytes free for an unprivileged writer in the folder; nullopt when the system cannot tell.
[[nodiscard]] std::optional<uint64_t> FreeSpaceIn(const std::string& folder);
[[nodiscard]] std::optional<uint64_t> FreeSpaceIn(const OutputFolder& folder);
enum class SourceRemoval {
    Removed,
    // Another file is at the name now: it was left alone.
    Replaced,
    // The very file, but written, cut or otherwise changed since it was opened: it was kept.
    Changed,
    // The system refused, or the file is gone (errno tells why); nothing was removed.
    Failed,
};
// Delete after: removes the file at path only while it is still the file that was read (read: its
// identity from the descriptor it was read through, taken when it was opened), unchanged since. The
// entry is first moved to a hidden name in its folder and checked there, so that what is checked
// is what is unlinked; on a mismatch it is moved back. A link at path is followed for the checks,
// as it was for reading, and is what gets removed.
[[nodiscard]] SourceRemoval RemoveSource(const std::string& path, const FileIdentity& read);
// Waits until the folder holding path has its entries on the disk: a file just linked there
// survives a crash under its name. False (errno set) when the system reports a failure.
[[nodiscard]] bool SyncFolderOf(const std::string& path);

[[nodiscard]] bool FileExists(const std::string& path);
[[nodiscard]] bool DirectoryExists(const std::string& path);
// Size in bytes, 0 when there is no such file.
[[nodiscard]] int64_t FileSize(const std::string& path);
[[nodiscard]] bool RemoveFile(const std::string& path);
// Moves from onto to, replacing an existing file.
[[nodiscard]] bool MoveInto(const std::string& from, const std::string& to);
// The working directory with a trailing '/' ("/" when it cannot be read).
[[nodiscard]] std::string CurrentDirectory();
// The working directory as the system gives it (no trailing '/'), empty when it cannot be read.
[[nodiscard]] std::string WorkingDirectory();
// path from the root, read against the working directory, "." and ".." folded in, no trailing '/':
// how the user is told where something went, whatever folder a run was given relative to.
[[nodiscard]] std::string AbsolutePath(const std::string& path);

// Size in bytes of the file name (symbolic links followed), 0 when there is no such file or it is
// not a regular file. 64-bit so that sources of 2 GiB and more are measured exactly.
[[nodiscard]] int64_t FileSizeOf(const std::string& name);

} // namespace tarnwick
