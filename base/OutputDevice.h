#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace tarnwick {

// What tells one file from another that later takes its name: device and inode, plus size and
// change time for a file that must also be unchanged.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    // Every write, cut, rename or attribute change moves the change time, and nobody can set it back
    // (the modification time can be: touch -r, cp -p, rsync -t).
    timespec changed{};

    [[nodiscard]] bool SameFile(const FileIdentity& other) const {
        return device == other.device && inode == other.inode;
    }
    [[nodiscard]] bool SameFileUnchanged(const FileIdentity& other) const {
        return SameFile(other) && size == other.size && changed.tv_sec == other.changed.tv_sec &&
               changed.tv_nsec == other.changed.tv_nsec;
    }
};

enum class CommitResult {
    Committed,
    // A write failed: the output was removed.
    WriteFailed,
    // Something took the final name during the run (or the file agreed to be replaced was swapped
    // for another): it was left alone and the output was removed.
    NameTaken,
    // The system refused to give the output its name: the output was removed.
    Failed,
};

// A file being written by a run. It has no name (or a hidden one) until Commit, so a failed,
// cancelled or killed run never leaves a partial file under the final name. Tests replace it to
// simulate a failing device.
class OutputDevice {
public:
    virtual ~OutputDevice() = default;
    // Writes all bytes; false when the device failed.
    [[nodiscard]] virtual bool Write(const uint8_t* data, std::size_t count) = 0;
    // Writes at an absolute offset after flushing what is buffered.
    [[nodiscard]] virtual bool WriteAt(uint64_t offset, const uint8_t* data, std::size_t count) = 0;
    // Flushes what is buffered; false when any write of the device failed.
    [[nodiscard]] virtual bool Close() = 0;
    // Gives the finished file its final name. It never replaces a file, except the one the device
    // was created to replace, and that only while it is still the very same file. Anything but
    // Committed removes the output.
    [[nodiscard]] virtual CommitResult Commit() = 0;
    // Asks Commit to wait until the bytes are on the disk before the file gets its name (the run
    // deletes its source afterwards). A file that replaces another one always waits.
    virtual void MakeDurable() {}
    // Removes the output; an output already committed keeps its name.
    virtual void Discard() = 0;
    // The system's error (an errno value) of the first write that failed; 0 when none failed or the
    // device cannot tell.
    [[nodiscard]] virtual int WriteError() const { return 0; }
    // After Close: a path that reads the finished file without it ever getting a name (a decoded
    // archive that is unpacked and dropped). Valid until Discard; empty when it cannot be had.
    [[nodiscard]] virtual std::string ReadablePath() = 0;
};

// An output that keeps nothing: every write succeeds and nothing is created anywhere. A decode
// that only checks a container writes its plaintext here.
class DiscardingOutputDevice final : public OutputDevice {
public:
    [[nodiscard]] bool Write(const uint8_t*, std::size_t) override { return true; }
    [[nodiscard]] bool WriteAt(uint64_t, const uint8_t*, std::size_t) override { return true; }
    [[nodiscard]] bool Close() override { return true; }
    [[nodiscard]] CommitResult Commit() override { return CommitResult::Committed; }
    void Discard() override {}
    [[nodiscard]] std::string ReadablePath() override { return {}; }
};

// Owns an output for a run: it is removed on every way out unless it was committed first.
struct DiscardOutput {
    void operator()(OutputDevice* device) const {
        device->Discard();
        delete device;
    }
};
using PendingOutput = std::unique_ptr<OutputDevice, DiscardOutput>;
[[nodiscard]] inline PendingOutput Pending(std::unique_ptr<OutputDevice> device) {
    return PendingOutput(device.release());
}

} // namespace tarnwick
