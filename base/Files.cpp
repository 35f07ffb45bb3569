#include "base/Files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

BufferedReader::~BufferedReader() { Close(); }

bool BufferedReader::Open(const std::string& path) {
    Close();
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        return false;
    }
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        Close();
        return false;
    }
    ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    m_buffer.resize(kIoBlockSize);
    m_begin = m_end = 0;
    m_eof = false;
    m_failed = false;
    return true;
}

std::size_t BufferedReader::ReadOnce(uint8_t* to, std::size_t count) {
    for (;;) {
        const ssize_t got = ::read(m_fd, to, count);
        if (got > 0) {
            return static_cast<std::size_t>(got);
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        m_eof = true;
        m_failed = got < 0;
        return 0;
    }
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
    m_buffer.clear();
    m_buffer.shrink_to_fit();
}

int CreateTempBeside(const std::string& path, std::string& tempPath) {
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned char random[8];
        if (RAND_bytes(random, sizeof random) != 1) {
            return -1;
        }
        std::string suffix;
        for (unsigned char c : random) {
            suffix.push_back(digits[c % 36]);
        }
        // Keep the name within NAME_MAX even for long final names.
        tempPath = folder;
        tempPath.append(".").append(name, 0, 200).append(".").append(suffix).append(".part");
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            // The final file gets the usual permissions of a new file.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            ::fchmod(fd, 0666 & ~mask);
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}

FileOutputDevice::~FileOutputDevice() { Discard(); }

std::unique_ptr<FileOutputDevice> FileOutputDevice::Create(const std::string& finalPath) {
    std::unique_ptr<FileOutputDevice> device(new FileOutputDevice());
    for (Block& block : device->m_blocks) {
        void* memory = std::aligned_alloc(kDirectAlignment, kOutputBlockSize);
        if (memory == nullptr) {
            return nullptr;
        }
        block = Block{static_cast<uint8_t*>(memory), &std::free};
    }
    device->m_fd = CreateTempBeside(finalPath, device->m_tempPath);
    if (device->m_fd < 0) {
        device->m_tempPath.clear();
        return nullptr;
    }
    device->m_finalPath = finalPath;
    return device;
}

namespace {

bool WriteAll(int fd, const uint8_t* data, std::size_t count) {
    while (count > 0) {
        const ssize_t put = ::write(fd, data, count);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        data += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

} // namespace

void FileOutputDevice::LeaveDirectMode() {
    if (m_direct) {
        const int flags = ::fcntl(m_fd, F_GETFL);
        ::fcntl(m_fd, F_SETFL, flags & ~O_DIRECT);
        m_direct = false;
    }
}

// Writes one full block; the only place that may use direct I/O (whole aligned blocks). Runs on
// the writer thread while a block is pending, so it touches nothing the run uses meanwhile.
bool FileOutputDevice::WriteBlock(const uint8_t* data, std::size_t size) {
    if (!m_direct && m_written >= kDirectThreshold && m_written % kDirectAlignment == 0) {
        const int flags = ::fcntl(m_fd, F_GETFL);
        // File systems without direct I/O refuse the flag; the page cache is used then.
        m_direct = flags >= 0 && ::fcntl(m_fd, F_SETFL, flags | O_DIRECT) == 0;
    }
    if (WriteAll(m_fd, data, size)) {
        m_written += size;
        return true;
    }
    if (m_direct) {
        // Retry once through the page cache before giving up.
        LeaveDirectMode();
        if (::lseek(m_fd, static_cast<off_t>(m_written), SEEK_SET) >= 0 && WriteAll(m_fd, data, size)) {
            m_written += size;
            return true;
        }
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
        const uint8_t* data = m_blocks[static_cast<std::size_t>(m_pending)].get();
        const std::size_t size = m_pendingSize;
        const bool failed = m_failed;
        lock.unlock();
        const bool ok = failed ? false : WriteBlock(data, size);
        lock.lock();
        if (!ok) {
            m_failed = true;
        }
        m_pending = -1;
        m_changed.notify_all();
    }
}

bool FileOutputDevice::Submit() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_pending < 0; });
    if (m_failed) {
        m_fill = 0;
        return false;
    }
    if (!m_writer.joinable()) {
        m_writer = std::thread([this] { WriterLoop(); });
    }
    m_pending = m_current;
    m_pendingSize = m_fill;
    m_changed.notify_all();
    m_current ^= 1;
    m_fill = 0;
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
    LeaveDirectMode();
    if (m_fill > 0) {
        if (WriteAll(m_fd, m_blocks[static_cast<std::size_t>(m_current)].get(), m_fill)) {
            m_written += m_fill;
        } else {
            m_failed = true;
        }
    }
    m_fill = 0;
    return !m_failed;
}

bool FileOutputDevice::Write(const uint8_t* data, std::size_t count) {
    if (m_fd < 0) {
        return false;
    }
    if (m_failed) {
        return false;
    }
    while (count > 0) {
        const std::size_t take = std::min(count, kOutputBlockSize - m_fill);
        std::memcpy(m_blocks[static_cast<std::size_t>(m_current)].get() + m_fill, data, take);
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
        const ssize_t put = ::pwrite(m_fd, data, count, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            m_failed = true;
            return false;
        }
        data += put;
        count -= static_cast<std::size_t>(put);
        offset += static_cast<uint64_t>(put);
    }
    return true;
}

bool FileOutputDevice::Close() {
    if (m_fd < 0) {
        return !m_failed;
    }
    Flush();
    StopWriter();
    if (::close(m_fd) != 0) {
        m_failed = true;
    }
    m_fd = -1;
    return !m_failed;
}

bool FileOutputDevice::Commit() {
    // Write failures were counted by the run; what was written is kept, as the run reports it.
    (void)Close();
    if (m_tempPath.empty()) {
        return false;
    }
    if (::rename(m_tempPath.c_str(), m_finalPath.c_str()) != 0) {
        Discard();
        return false;
    }
    m_tempPath.clear();
    return true;
}

void FileOutputDevice::Discard() {
    StopWriter();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempPath.empty()) {
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
    }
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

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool MoveInto(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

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

} // namespace tarnwick
