#include "vtrplus/HelperThread.h"

#include <chrono>
#include <sched.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace vtrplus {

namespace {

// How long the caller spins for the thread to end its run before it yields its processor at every
// turn: a few buffers' time. The thread itself sleeps as soon as it has nothing to do: a run is a
// batch of chunks, and the next one comes after the run has written and read a batch.
constexpr auto kSpinTime = std::chrono::microseconds(50);

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

} // namespace

HelperThread::~HelperThread() {
    Stop();
}

bool HelperThread::Start() {
    if (m_thread.RunsHere()) {
        return true;
    }
    Stop();
    m_stop.store(false);
    m_state.store(Idle);
    return m_thread.Start(&HelperThread::Main, this);
}

void HelperThread::Stop() {
    // A child of fork() has the parent's stack pages but no thread on them: nothing to tell.
    if (m_thread.RunsHere()) {
        {
            std::lock_guard lock(m_mutex);
            m_stop.store(true);
        }
        m_wake.notify_one();
    }
    m_thread.Join();
    m_state.store(Idle);
}

void HelperThread::RunBeside(Work work, void* context) {
    m_work = work;
    m_context = context;
    m_state.store(Posted);
    if (m_sleeping.load()) {
        std::lock_guard lock(m_mutex);
        m_wake.notify_one();
    }
    work(context);
    int expected = Posted;
    if (m_state.compare_exchange_strong(expected, Idle)) {
        // The thread had not begun: it will not.
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (unsigned spins = 0; m_state.load(std::memory_order_acquire) != Done; ++spins) {
        Pause();
        // A thread that lost its processor to another program gets it back sooner when this one yields.
        if (spins % 64 == 63 && std::chrono::steady_clock::now() - start > kSpinTime) {
            ::sched_yield();
        }
    }
    m_state.store(Idle);
}

void HelperThread::Main(void* self) {
    static_cast<HelperThread*>(self)->Loop();
}

void HelperThread::Loop() {
    while (AwaitWork()) {
        int expected = Posted;
        if (m_state.compare_exchange_strong(expected, Taken)) {
            m_work(m_context);
            m_state.store(Done, std::memory_order_release);
        }
    }
}

bool HelperThread::AwaitWork() {
    std::unique_lock lock(m_mutex);
    // Sequentially consistent on both sides: either the poster sees this flag and wakes the thread, or the
    // thread sees the posted work before it sleeps.
    m_sleeping.store(true);
    m_wake.wait(lock, [this] { return m_state.load() == Posted || m_stop.load(); });
    m_sleeping.store(false);
    return !m_stop.load();
}

} // namespace vtrplus
