#pragma once

// The two drivers: "ENcode" (EncodeRun) and "DEcode" (DecodeRun). They own a run from the
// password check to the last log line and talk to the window only through WindowOperations.

#include "base/OutputDevice.h"
#include "base/WindowOps.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick {

// State shared by both drivers for the whole program: one run at a time.
class EngineContext {
public:
    EngineContext();
    ~EngineContext();
    EngineContext(const EngineContext&) = delete;
    EngineContext& operator=(const EngineContext&) = delete;

    // True while a run is in progress; a second run started meanwhile returns at once.
    [[nodiscard]] bool Running() const { return m_running; }

    // Opens a new output that becomes path on Commit, replacing only the file replaceable (the one
    // the user agreed to replace); nullptr (errno set) when it cannot be created.
    std::function<std::unique_ptr<OutputDevice>(const std::string& path,
                                                const std::optional<FileIdentity>& replaceable)>
        openOutput;

    struct Impl;
    Impl& impl() { return *m_impl; }

private:
    friend class RunGuard;
    bool m_running = false;
    std::unique_ptr<Impl> m_impl;
};

// "ENcode": encodes one file or a multi-file set into a container.
void EncodeRun(WindowOperations& ops, EngineContext& context);
// "DEcode": decodes a container.
void DecodeRun(WindowOperations& ops, EngineContext& context);
// Decodes a container completely and verifies it, a packed source's archive included (every
// entry's CRC, in memory), without creating anything anywhere or asking anything. The outcome is
// Completed exactly when decoding it would succeed; the window is told why it would not.
void CheckRun(WindowOperations& ops, EngineContext& context);

// Outcome of the last run, for front ends that report an exit status.
enum class RunOutcome { NotStarted, Completed, Failed };
[[nodiscard]] RunOutcome LastRunOutcome(const EngineContext& context);

} // namespace tarnwick
