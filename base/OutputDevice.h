#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnwick {

// A file being written by a run: written under a temporary name and moved into place only by
// Commit, so a failed or cancelled run never leaves a partial file. Tests replace it to simulate
// a failing device.
class OutputDevice {
public:
    virtual ~OutputDevice() = default;
    // Writes all bytes; false when the device failed.
    [[nodiscard]] virtual bool Write(const uint8_t* data, std::size_t count) = 0;
    // Writes at an absolute offset after flushing what is buffered.
    [[nodiscard]] virtual bool WriteAt(uint64_t offset, const uint8_t* data, std::size_t count) = 0;
    // Flushes and closes; false when buffered data could not be written.
    [[nodiscard]] virtual bool Close() = 0;
    // Closes if needed and moves the file to its final name (replacing an existing file).
    [[nodiscard]] virtual bool Commit() = 0;
    // Closes if needed and removes the temporary file.
    virtual void Discard() = 0;
};

// An output that keeps nothing: every write succeeds and nothing is created anywhere. A decode
// that only checks a container writes its plaintext here.
class DiscardingOutputDevice final : public OutputDevice {
public:
    [[nodiscard]] bool Write(const uint8_t*, std::size_t) override { return true; }
    [[nodiscard]] bool WriteAt(uint64_t, const uint8_t*, std::size_t) override { return true; }
    [[nodiscard]] bool Close() override { return true; }
    [[nodiscard]] bool Commit() override { return true; }
    void Discard() override {}
};

} // namespace tarnwick
