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
#include <string>
#include <thread>
#include <vector>

namespace tarnwick {

inline constexpr std::size_t kIoBlockSize = 1 << 20;
// Output blocks: 4 MiB, aligned for direct I/O.
inline constexpr std::size_t kOutputBlockSize = 4 << 20;
inline constexpr std::size_t kDirectAlignment = 4096;
// Outputs switch to direct I/O once they have grown past this size.
inline constexpr uint64_t kDirectThreshold = 64ull << 20;

// A file read front to back through a large buffer.
class BufferedReader {
public:
    BufferedReader() = default;
    ~BufferedReader();
    BufferedReader(const BufferedReader&) = delete;
    BufferedReader& operator=(const BufferedReader&) = delete;

    [[nodiscard]] bool Open(const std::string& path);
    // Reads up to count bytes; fewer only at the end of the file (or on a read error).
    [[nodiscard]] std::size_t Read(uint8_t* data, std::size_t count);
    void Close();
    [[nodiscard]] bool IsOpen() const { return m_fd >= 0; }
    // A read failed (as opposed to the end of the file being reached).
    [[nodiscard]] bool Failed() const { return m_failed; }

private:
    // One read() of up to count bytes; 0 at the end of the file or on an error (then recorded).
    std::size_t ReadOnce(uint8_t* to, std::size_t count);

    int m_fd = -1;
    std::vector<uint8_t> m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    bool m_eof = false;
    bool m_failed = false;
};

// Output written to a fresh temporary file beside its final name and moved into place by Commit.
class FileOutputDevice final : public OutputDevice {
public:
    ~FileOutputDevice() override;
    // Creates the temporary file exclusively in the folder of finalPath; nullptr when that fails.
    [[nodiscard]] static std::unique_ptr<FileOutputDevice> Create(const std::string& finalPath);

    [[nodiscard]] bool Write(const uint8_t* data, std::size_t count) override;
    [[nodiscard]] bool WriteAt(uint64_t offset, const uint8_t* data, std::size_t count) override;
    [[nodiscard]] bool Close() override;
    [[nodiscard]] bool Commit() override;
    void Discard() override;

    [[nodiscard]] const std::string& TempPath() const { return m_tempPath; }

private:
    using Block = std::unique_ptr<uint8_t, void (*)(void*)>;

    FileOutputDevice() = default;
    bool Flush();
    // Hands the full current block to the writer thread and continues in the other block.
    bool Submit();
    // Waits until the writer thread has written what it was given; false when a write failed.
    bool WaitIdle();
    void StopWriter();
    void WriterLoop();
    bool WriteBlock(const uint8_t* data, std::size_t size);
    void LeaveDirectMode();

    int m_fd = -1;
    // Set by the writer thread too.
    std::atomic<bool> m_failed{false};
    // Large outputs bypass the page cache: copying gigabytes through it costs more than the cipher.
    bool m_direct = false;
    uint64_t m_written = 0;
    std::string m_tempPath;
    std::string m_finalPath;
    // Two blocks: the run fills one while a writer thread writes the other, so the disk and the
    // cipher work at the same time. Small outputs never start the thread.
    std::array<Block, 2> m_blocks{Block{nullptr, nullptr}, Block{nullptr, nullptr}};
    int m_current = 0;
    std::size_t m_fill = 0;
    std::thread m_writer;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_pending = -1;
    std::size_t m_pendingSize = 0;
    bool m_stop = false;
};

// Creates a unique temporary name beside path and opens it exclusively; returns the fd or -1.
[[nodiscard]] int CreateTempBeside(const std::string& path, std::string& tempPath);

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

} // namespace tarnwick
