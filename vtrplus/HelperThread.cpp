#include "vtrplus/HelperThread.h"

#include "base/SecureMemory.h"

#include <chrono>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace vtrplus {

namespace {

// Enough for the cipher's frames (a piece of key stream is 4 KiB) and what OpenSSL and the C library
// put on a stack, with room to spare; the guard page below it stops an overflow.
constexpr std::size_t kStackSize = 256 * 1024;
// How long the caller spins for the thread to end its run before it yields its processor at every
// turn: a few buffers' time. The thread itself sleeps as soon as it has nothing to do: a run is a
// batch of chunks, and the next one comes after the run has written and read a batch.
constexpr auto kSpinTime = std::chrono::microseconds(50);

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

std::size_t PageSize() {
    return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

} // namespace

HelperThread::~HelperThread() {
    Stop();
}

bool HelperThread::Start() {
    if (m_started && m_owner == ::getpid()) {
        return true;
    }
    Stop();
    const std::size_t page = PageSize();
    m_stackSize = kStackSize + page;
    m_stack = tarnwick::AllocateSecret(m_stackSize);
    if (m_stack == nullptr) {
        return false;
    }
    pthread_attr_t attributes;
    bool started = false;
    if (::mprotect(m_stack, page, PROT_NONE) == 0 && ::pthread_attr_init(&attributes) == 0) {
        m_stop.store(false);
        m_state.store(Idle);
        started = ::pthread_attr_setstack(&attributes, static_cast<char*>(m_stack) + page, kStackSize) == 0 &&
                  ::pthread_create(&m_thread, &attributes, &HelperThread::Main, this) == 0;
        ::pthread_attr_destroy(&attributes);
    }
    if (!started) {
        ::mprotect(m_stack, page, PROT_READ | PROT_WRITE);
        tarnwick::FreeSecret(m_stack, m_stackSize);
        m_stack = nullptr;
        return false;
    }
    m_started = true;
    m_owner = ::getpid();
    return true;
}

void HelperThread::Stop() {
    if (m_started) {
        // A child of fork() has the parent's stack pages but no thread on them.
        if (m_owner == ::getpid()) {
            {
                std::lock_guard lock(m_mutex);
                m_stop.store(true);
            }
            m_wake.notify_one();
            ::pthread_join(m_thread, nullptr);
        }
        m_started = false;
    }
    if (m_stack != nullptr) {
        ::mprotect(m_stack, PageSize(), PROT_READ | PROT_WRITE);
        tarnwick::FreeSecret(m_stack, m_stackSize);
        m_stack = nullptr;
    }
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

void* HelperThread::Main(void* self) {
    static_cast<HelperThread*>(self)->Loop();
    return nullptr;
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
