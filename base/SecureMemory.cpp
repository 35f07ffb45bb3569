#include "base/SecureMemory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <pthread.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <ucontext.h>
#include <unistd.h>

// The fuzz build keeps secrets in ordinary heap memory and derives keys on the calling thread: the
// address sanitizer then sees the end of every secret buffer (in pages of their own it sees none),
// and an input that opens a session does not pay for mapping, locking and a thread. Only a build with
// the fuzzer's coverage instrumentation compiles with it; a normal build stops here.
#ifdef TARNWICK_FUZZ_PLAIN_SECRETS
#ifndef __clang__
#error "TARNWICK_FUZZ_PLAIN_SECRETS belongs to the fuzz build only (-DTARNWICK_FUZZ=ON with clang)"
#elif !__has_feature(coverage_sanitizer)
#error "TARNWICK_FUZZ_PLAIN_SECRETS belongs to the fuzz build only (-DTARNWICK_FUZZ=ON with clang)"
#endif
#endif

namespace tarnwick {

namespace {

#ifdef TARNWICK_FUZZ_PLAIN_SECRETS
constexpr bool kPlainSecrets = true;
#else
constexpr bool kPlainSecrets = false;
#endif

// Plain secrets are aligned for every secret type (the widest asks for 64), their length rounded up
// to that as the allocation needs.
constexpr std::size_t kPlainSecretAlignment = 64;

std::size_t PlainSecretLength(std::size_t size) {
    return (std::max<std::size_t>(size, 1) + kPlainSecretAlignment - 1) / kPlainSecretAlignment * kPlainSecretAlignment;
}

std::size_t PageSize() {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t WholePages(std::size_t size) {
    const std::size_t page = PageSize();
    return (std::max<std::size_t>(size, 1) + page - 1) / page * page;
}

// How an area is locked: every page at once, or each page as it is first touched (a stack, of which
// a run touches a few pages at the top).
enum class LockTime { Now, AsTouched };

// Beyond RLIMIT_MEMLOCK the lock fails; the pages still work and stay out of dumps. True when locked.
bool TryLock(void* area, std::size_t length, LockTime when) {
    if (when == LockTime::AsTouched && ::mlock2(area, length, MLOCK_ONFAULT) == 0) {
        return true;
    }
    return ::mlock(area, length) == 0;
}

// What FreeSecret has to know about a live area.
struct AreaState {
    std::size_t length = 0;
    LockTime lockTime = LockTime::Now;
    // Locked as touched, so that every page that ever held data is still in memory: only those need
    // wiping.
    bool wipeTouchedOnly = false;
};

// Every live area (start and length in whole pages), so that a forked child, which inherits the pages
// but not their locks, can lock them again. The fork handlers hold the mutex across the fork, so the
// child finds the map whole and locks its areas without taking the mutex again.
class LiveAreas {
public:
    static LiveAreas& Get() {
        // Never destroyed: areas are still given back while static objects go at exit.
        static LiveAreas* const areas = new LiveAreas;
        return *areas;
    }

    // False when there is no memory to note the area in.
    bool Add(void* area, const AreaState& state) noexcept {
        const std::lock_guard<std::mutex> lock(m_mutex);
        try {
            m_areas.emplace(area, state);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    // The area's pages are all locked as they are touched.
    void WipeTouchedOnly(void* area) noexcept {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (const auto found = m_areas.find(area); found != m_areas.end()) {
            found->second.wipeTouchedOnly = true;
        }
    }
    // The state the area was added with; an area never added is wiped whole.
    AreaState Remove(void* area, std::size_t length) noexcept {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_areas.find(area);
        if (found == m_areas.end()) {
            return AreaState{length};
        }
        const AreaState state = found->second;
        m_areas.erase(found);
        return state;
    }
    void LockAll() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        LockAllHeld();
    }

private:
    LiveAreas() { ::pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild); }

    void LockAllHeld() {
        for (const auto& [area, state] : m_areas) {
            static_cast<void>(TryLock(area, state.length, state.lockTime));
        }
    }
    static void BeforeFork() { Get().m_mutex.lock(); }
    static void AfterForkInParent() { Get().m_mutex.unlock(); }
    static void AfterForkInChild() {
        Get().LockAllHeld();
        Get().m_mutex.unlock();
    }

    std::mutex m_mutex;
    std::map<void*, AreaState> m_areas;
};

void* MapSecret(std::size_t size, bool hugePages, LockTime lockTime) {
    const std::size_t length = WholePages(size);
    void* area = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) {
        return nullptr;
    }
    // Huge pages have to be asked for before the lock faults the pages in.
    if (hugePages) {
        ::madvise(area, length, MADV_HUGEPAGE);
    }
    ::madvise(area, length, MADV_DONTDUMP);
    const AreaState state{length, lockTime, false};
    // Noted before the lock, so that a fork in between still locks it in the child.
    if (!LiveAreas::Get().Add(area, state)) {
        ::munmap(area, length);
        return nullptr;
    }
    if (TryLock(area, length, lockTime) && lockTime == LockTime::AsTouched) {
        LiveAreas::Get().WipeTouchedOnly(area);
    }
    return area;
}

// Wipes and gives back an area from MapSecret of the same size.
void UnmapSecret(void* area, std::size_t size) {
    const std::size_t length = WholePages(size);
    // Forgotten first, so that no area mapped here next is forgotten in its place.
    const AreaState state = LiveAreas::Get().Remove(area, length);
    if (state.wipeTouchedOnly) {
        WipeTouchedPages(area, length);
    } else {
        ::explicit_bzero(area, length);
    }
    ::munlock(area, length);
    ::munmap(area, length);
}

// The stack of a thread: secret pages above a guard page that no access may touch, so that an
// overflow faults instead of running into other memory. Given back (wiped) when it goes.
class SecretStack {
public:
    explicit SecretStack(std::size_t size) : m_length(PageSize() + WholePages(size)) {
        // Most of the stack is never touched: its pages are locked as the thread reaches them, and
        // only those are wiped.
        m_area = static_cast<char*>(MapSecret(m_length, false, LockTime::AsTouched));
        if (m_area != nullptr && ::mprotect(m_area, PageSize(), PROT_NONE) != 0) {
            UnmapSecret(m_area, m_length);
            m_area = nullptr;
        }
    }
    ~SecretStack() {
        if (m_area != nullptr) {
            // The guard page is wiped and unmapped with the rest.
            ::mprotect(m_area, PageSize(), PROT_READ | PROT_WRITE);
            UnmapSecret(m_area, m_length);
        }
    }
    SecretStack(const SecretStack&) = delete;
    SecretStack& operator=(const SecretStack&) = delete;

    [[nodiscard]] bool Ready() const { return m_area != nullptr; }
    [[nodiscard]] void* Bottom() const { return m_area + PageSize(); }
    [[nodiscard]] std::size_t Size() const { return m_length - PageSize(); }

private:
    std::size_t m_length;
    char* m_area = nullptr;
};

// Thread attributes that are destroyed on every way out.
class ThreadAttributes {
public:
    ThreadAttributes() : m_ready(::pthread_attr_init(&m_attr) == 0) {}
    ~ThreadAttributes() {
        if (m_ready) {
            ::pthread_attr_destroy(&m_attr);
        }
    }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;

    [[nodiscard]] bool UseStack(const SecretStack& stack) {
        return m_ready && ::pthread_attr_setstack(&m_attr, stack.Bottom(), stack.Size()) == 0;
    }
    [[nodiscard]] const pthread_attr_t* Get() const { return &m_attr; }

private:
    pthread_attr_t m_attr{};
    bool m_ready;
};

// Room for the key derivation's libraries (Argon2id on one lane keeps a few 1 KiB blocks on the
// stack, OpenSSL less) and for the thread's own data, which the C library puts at the top of the
// stack it is given.
constexpr std::size_t kSecretStackSize = 512 * 1024;

struct ThreadWork {
    void (*run)(void*);
    void* context;
};

void* RunThreadWork(void* work) {
    const ThreadWork& w = *static_cast<const ThreadWork*>(work);
    w.run(w.context);
    return nullptr;
}

// False when no thread could be started.
bool RunOnThread(const SecretStack& stack, ThreadWork& work) {
    ThreadAttributes attributes;
    pthread_t thread{};
    if (!attributes.UseStack(stack) || ::pthread_create(&thread, attributes.Get(), RunThreadWork, &work) != 0) {
        return false;
    }
    ::pthread_join(thread, nullptr);
    return true;
}

// The work of the context that RunInContext enters (a context's entry takes no pointer).
thread_local ThreadWork* t_contextWork = nullptr;

void RunContextWork() {
    RunThreadWork(t_contextWork);
}

// Where no thread can be started (a process limit), the calling thread itself moves onto the stack for
// the work and back.
bool RunInContext(const SecretStack& stack, ThreadWork& work) {
    ucontext_t caller{};
    ucontext_t inner{};
    if (::getcontext(&inner) != 0) {
        return false;
    }
    inner.uc_stack.ss_sp = stack.Bottom();
    inner.uc_stack.ss_size = stack.Size();
    inner.uc_link = &caller;
    ::makecontext(&inner, RunContextWork, 0);
    t_contextWork = &work;
    const bool ran = ::swapcontext(&caller, &inner) == 0;
    t_contextWork = nullptr;
    return ran;
}

} // namespace

void WipeBytes(void* data, std::size_t size) {
    if (data != nullptr) {
        ::explicit_bzero(data, size);
    }
}

void WipeTouchedPages(void* area, std::size_t length) {
    auto* const bytes = static_cast<unsigned char*>(area);
    const std::size_t page = PageSize();
    // Asked in steps, so that no memory is needed to give memory back.
    unsigned char resident[256];
    for (std::size_t done = 0; done < length;) {
        const std::size_t step = std::min(length - done, sizeof resident * page);
        if (::mincore(bytes + done, step, resident) != 0) {
            ::explicit_bzero(bytes + done, step);
        } else {
            for (std::size_t at = 0; at < step; at += page) {
                if ((resident[at / page] & 1) != 0) {
                    ::explicit_bzero(bytes + done + at, std::min(page, step - at));
                }
            }
        }
        done += step;
    }
}

void* AllocateSecret(std::size_t size, bool hugePages) {
    if constexpr (kPlainSecrets) {
        void* area = std::aligned_alloc(kPlainSecretAlignment, PlainSecretLength(size));
        if (area != nullptr) {
            std::memset(area, 0, PlainSecretLength(size));
        }
        return area;
    }
    return MapSecret(size, hugePages, LockTime::Now);
}

void FreeSecret(void* area, std::size_t size) {
    if (area == nullptr) {
        return;
    }
    if constexpr (kPlainSecrets) {
        ::explicit_bzero(area, PlainSecretLength(size));
        std::free(area);
    } else {
        UnmapSecret(area, size);
    }
}

void RelockSecrets() {
    LiveAreas::Get().LockAll();
}

bool RunOnSecretStack(void (*run)(void*), void* context) {
    if constexpr (kPlainSecrets) {
        run(context);
        return true;
    }
    const SecretStack stack(kSecretStackSize);
    ThreadWork work{run, context};
    return stack.Ready() && (RunOnThread(stack, work) || RunInContext(stack, work));
}

struct SecretThread::Running {
    explicit Running(ThreadWork w) : stack(kSecretStackSize), work(w), owner(::getpid()) {}
    SecretStack stack;
    ThreadWork work;
    pthread_t thread{};
    // The process the thread runs in.
    pid_t owner;
};

SecretThread::SecretThread() = default;

SecretThread::~SecretThread() {
    Join();
}

bool SecretThread::Start(void (*run)(void*), void* context) {
    if (m_running) {
        return false;
    }
    auto running = std::make_unique<Running>(ThreadWork{run, context});
    ThreadAttributes attributes;
    if (!running->stack.Ready() || !attributes.UseStack(running->stack) ||
        ::pthread_create(&running->thread, attributes.Get(), RunThreadWork, &running->work) != 0) {
        return false;
    }
    m_running = std::move(running);
    return true;
}

void SecretThread::Join() {
    if (m_running) {
        if (RunsHere()) {
            ::pthread_join(m_running->thread, nullptr);
        }
        m_running.reset();
    }
}

bool SecretThread::Joinable() const {
    return m_running != nullptr;
}

bool SecretThread::RunsHere() const {
    return m_running != nullptr && m_running->owner == ::getpid();
}

bool DumpingAllowedByEnvironment() {
    const char* allow = std::getenv("TARNWICK_ALLOW_DUMP");
    return allow != nullptr && std::strcmp(allow, "1") == 0;
}

void KeepSecretsOutOfDumps() {
    if (!DumpingAllowedByEnvironment()) {
        ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    }
}

SecretBytes::SecretBytes(std::string_view text) {
    assign(text);
}

SecretBytes::SecretBytes(const SecretBytes& other) {
    assign(other.view());
}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
    if (this != &other) {
        assign(other.view());
    }
    return *this;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        Release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
    }
    return *this;
}

SecretBytes& SecretBytes::operator=(std::string_view text) {
    assign(text);
    return *this;
}

SecretBytes::~SecretBytes() {
    Release();
}

void SecretBytes::assign(std::string_view text) {
    // Text from these very pages fits them, so reserve keeps them.
    reserve(text.size());
    if (!text.empty()) {
        std::memmove(m_data, text.data(), text.size());
    }
    const std::size_t old = m_size;
    m_size = text.size();
    if (old > m_size) {
        WipeBytes(m_data + m_size, old - m_size);
    }
}

void SecretBytes::push_back(char c) {
    if (m_size == m_capacity) {
        reserve(m_capacity + 1);
    }
    m_data[m_size++] = c;
}

void SecretBytes::reserve(std::size_t capacity) {
    if (capacity <= m_capacity) {
        return;
    }
    const std::size_t length = WholePages(capacity);
    auto* grown = static_cast<char*>(AllocateSecret(length));
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    std::copy(m_data, m_data + m_size, grown);
    const std::size_t size = m_size;
    Release();
    m_data = grown;
    m_size = size;
    m_capacity = length;
}

void SecretBytes::resize(std::size_t size) {
    m_size = std::min(size, m_capacity);
    WipeBytes(m_data + m_size, m_capacity - m_size);
}

void SecretBytes::clear() {
    WipeBytes(m_data, m_size);
    m_size = 0;
}

void SecretBytes::Release() {
    FreeSecret(m_data, m_capacity);
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
}

} // namespace tarnwick
