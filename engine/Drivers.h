#pragma once

// The two drivers: "ENcode" (Button2Click) and "DEcode" (Button1Click). They own a run from the
// password check to the last log line and talk to the window only through WindowOperations.

#include "engine/WindowOps.h"

#include <functional>
#include <memory>
#include <string>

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

// State shared by both drivers for the whole program: one run at a time.
class EngineContext {
public:
    EngineContext();
    ~EngineContext();
    EngineContext(const EngineContext&) = delete;
    EngineContext& operator=(const EngineContext&) = delete;

    // True while a run is in progress; a second run started meanwhile returns at once.
    [[nodiscard]] bool Running() const { return m_running; }

    // Opens a new output that becomes path on Commit; nullptr when it cannot be created.
    std::function<std::unique_ptr<OutputDevice>(const std::string& path)> openOutput;

    struct Impl;
    Impl& impl() { return *m_impl; }

private:
    friend class RunGuard;
    bool m_running = false;
    std::unique_ptr<Impl> m_impl;
};

// "ENcode": encodes one file or a multi-file set into a container.
void Button2Click(WindowOperations& ops, EngineContext& context);
// "DEcode": decodes a container.
void Button1Click(WindowOperations& ops, EngineContext& context);

// Outcome of the last run, for front ends that report an exit status.
enum class RunOutcome { NotStarted, Completed, Failed };
[[nodiscard]] RunOutcome LastRunOutcome(const EngineContext& context);

} // namespace tarnwick
