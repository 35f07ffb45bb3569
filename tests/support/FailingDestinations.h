#pragma once

// Destinations that really fail, for tests of what a run leaves behind: a file system that fills
// up, one that is read-only. Where this process may mount (root with its own mount namespace) they
// are small tmpfs mounts; elsewhere a file size limit stands in for the full disk and a folder
// without write permission (entered as an unprivileged user when running as root) for the
// read-only one. The mounts live in a mount namespace of this process only and vanish with it.

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::testing {

// True when this process can mount tmpfs file systems that nobody else sees.
inline bool PrivateMountsAvailable() {
    static const bool available = [] {
        if (std::getenv("TARNWICK_TEST_NO_MOUNT") != nullptr) {
            return false;
        }
        if (::unshare(CLONE_NEWNS) != 0) {
            return false;
        }
        return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    return available;
}

// For its lifetime this process acts as the unprivileged user nobody when it runs as root, which
// ignores permission bits; otherwise it changes nothing.
class ActingAsNobody {
public:
    ActingAsNobody() : m_switched(::geteuid() == 0 && ::seteuid(65534) == 0) {}
    ~ActingAsNobody() {
        if (m_switched) {
            (void)::seteuid(0);
        }
    }
    ActingAsNobody(const ActingAsNobody&) = delete;
    ActingAsNobody& operator=(const ActingAsNobody&) = delete;

private:
    bool m_switched;
};

enum class DestinationKind { Fills, ReadOnly };

// A folder (it must exist and be empty) made to fail in one way for the time of this object;
// the failure itself is switched on and off around the run with Arm and Disarm, since a file size
// limit or a changed user would hit the test's own files too.
class FailingDestination {
public:
    // Bytes the full destination accepts.
    static constexpr uint64_t kCapacity = 64 * 1024;

    FailingDestination(const std::string& folder, DestinationKind kind) : m_folder(folder), m_kind(kind) {
        if (PrivateMountsAvailable()) {
            const std::string options = kind == DestinationKind::Fills ? "size=" + std::to_string(kCapacity) : "";
            const unsigned long flags = kind == DestinationKind::ReadOnly ? MS_RDONLY : 0;
            m_mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", flags, options.c_str()) == 0;
        }
        if (!m_mounted && kind == DestinationKind::ReadOnly) {
            ::chmod(folder.c_str(), 0555);
        }
    }
    ~FailingDestination() {
        Disarm();
        if (m_mounted) {
            ::umount2(m_folder.c_str(), MNT_DETACH);
        } else {
            ::chmod(m_folder.c_str(), 0755);
        }
    }
    FailingDestination(const FailingDestination&) = delete;
    FailingDestination& operator=(const FailingDestination&) = delete;

    // A real file system (tmpfs) rather than the stand-in.
    [[nodiscard]] bool Mounted() const { return m_mounted; }

    void Arm() {
        if (m_mounted || m_armed) {
            return;
        }
        m_armed = true;
        if (m_kind == DestinationKind::Fills) {
            // The writes past the limit fail with EFBIG instead of killing the process.
            m_oldSignal = std::signal(SIGXFSZ, SIG_IGN);
            ::getrlimit(RLIMIT_FSIZE, &m_oldLimit);
            rlimit limit = m_oldLimit;
            limit.rlim_cur = kCapacity;
            ::setrlimit(RLIMIT_FSIZE, &limit);
        } else {
            m_nobody.emplace();
        }
    }
    void Disarm() {
        if (!m_armed) {
            return;
        }
        m_armed = false;
        if (m_kind == DestinationKind::Fills) {
            ::setrlimit(RLIMIT_FSIZE, &m_oldLimit);
            std::signal(SIGXFSZ, m_oldSignal);
        } else {
            m_nobody.reset();
        }
    }

private:
    std::string m_folder;
    DestinationKind m_kind;
    bool m_mounted = false;
    bool m_armed = false;
    std::optional<ActingAsNobody> m_nobody;
    rlimit m_oldLimit{};
    void (*m_oldSignal)(int) = SIG_DFL;
};

} // namespace tarnwick::testing
