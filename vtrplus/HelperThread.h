#pragma once

// A second thread for the buffer cipher: the caller and this thread run the same work at once, and the
// work shares itself out (each run takes the next buffer from a common counter until none is left). A
// thread that wakes late or loses its processor to another program therefore only does less of it; the
// caller waits at most for the buffer the thread is in the middle of. Once the caller is done with the
// work, a thread that has not begun it does not begin any more. Between runs the thread sleeps.
//
// The thread's stack is secret pages above a guard page: the cipher leaves copies of key stream and hash
// states in its frames, and those are wiped with the stack when the thread stops. A process that cannot
// start a thread, or a child of fork() (which has no copy of the thread), runs both halves itself.

#include "base/SecureMemory.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace vtrplus {

class HelperThread {
public:
    using Work = void (*)(void* context);

    HelperThread() = default;
    ~HelperThread();
    HelperThread(const HelperThread&) = delete;
    HelperThread& operator=(const HelperThread&) = delete;

    // Starts the thread unless it runs; false when it cannot (no memory for its stack, no thread).
    [[nodiscard]] bool Start();
    // Stops the thread and wipes its stack; harmless when none runs.
    void Stop();
    [[nodiscard]] bool Running() const { return m_thread.Joinable(); }

    // Runs work(context) on the calling thread and on this thread at once, and returns when both runs
    // have ended; this thread's run may not take place at all. work must not throw.
    void RunBeside(Work work, void* context);

private:
    enum State : int { Idle, Posted, Taken, Done };

    static void Main(void* self);
    void Loop();
    // Waits until a work is posted or the thread is to stop; false for the latter.
    bool AwaitWork();

    std::atomic<int> m_state{Idle};
    std::atomic<bool> m_sleeping{false};
    std::atomic<bool> m_stop{false};
    Work m_work = nullptr;
    void* m_context = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_wake;

    tarnwick::SecretThread m_thread;
};

} // namespace vtrplus
