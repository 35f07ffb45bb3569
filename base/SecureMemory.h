#pragma once

// Memory for keys and passwords: whole pages of their own, locked against swap where RLIMIT_MEMLOCK
// allows (a refused lock is not an error: the secret is then only kept out of dumps), left out of
// core dumps, and wiped before they go back to the system. A forked child does not inherit the
// locks: every live area is locked again in the child as the fork returns there. The VTR+ engine uses
// it too, so it depends on nothing but the C library.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

namespace tarnwick {

// Overwrites the bytes with zeros in a way the compiler cannot drop.
void WipeBytes(void* data, std::size_t size);
// Wipes the pages of a page-aligned area that are in memory, without faulting in the others: a page
// that was never touched holds nothing. For areas whose pages are locked as they are touched (so
// that none of them can be out in swap); where the system cannot say, the whole area is wiped.
void WipeTouchedPages(void* area, std::size_t length);

// Zeroed pages for at least size bytes, locked and out of dumps; nullptr when there is no memory.
// hugePages asks for huge pages first (for large work areas that are filled at once).
[[nodiscard]] void* AllocateSecret(std::size_t size, bool hugePages = false);
// Wipes and returns an area from AllocateSecret of the same size; nothing for nullptr.
void FreeSecret(void* area, std::size_t size);

// Locks every live area from AllocateSecret again (a refused lock is not an error). A child of
// fork() does this on its own as the fork returns; exposed for a child made by other means.
void RelockSecrets();

// Runs run(context) on a thread of its own whose stack is secret pages below a guard page, and
// returns once the thread has ended and its stack is wiped and given back: whatever the code it
// calls leaves behind on its stack (hash states, key copies, registers saved by the dynamic linker)
// lies in memory that is wiped. Where no thread can be started, the calling thread runs it on that
// stack. run must not throw. False when there is no memory for the stack; run has then not run.
[[nodiscard]] bool RunOnSecretStack(void (*run)(void*), void* context);

// A thread whose stack is secret pages below a guard page, as RunOnSecretStack's: for a thread that
// lives across many pieces of work holding keys. Its stack is wiped and given back when it is joined
// (at the latest when the object goes). In a child of fork(), which has the stack's pages but no
// thread on them, joining only gives the pages back.
class SecretThread {
public:
    SecretThread();
    ~SecretThread();
    SecretThread(const SecretThread&) = delete;
    SecretThread& operator=(const SecretThread&) = delete;

    // Starts run(context) unless a thread runs; false when there is no memory for the stack or no
    // thread. run must not throw.
    [[nodiscard]] bool Start(void (*run)(void*), void* context);
    // Waits for the thread to end and gives its stack back; harmless when none runs.
    void Join();
    [[nodiscard]] bool Joinable() const;
    // Whether the thread runs in this process (it was started here, not in a parent before a fork).
    [[nodiscard]] bool RunsHere() const;

private:
    struct Running;
    std::unique_ptr<Running> m_running;
};

// RunOnSecretStack for any callable, called once without arguments.
template <class Work> [[nodiscard]] bool RunOnSecretStack(Work& work) {
    return RunOnSecretStack([](void* context) { (*static_cast<Work*>(context))(); }, &work);
}

// Whether this process can start a session with dumping allowed, i.e. the debugging variable
// TARNWICK_ALLOW_DUMP is set to 1; else both programs turn dumping (and attaching by ptrace) off.
[[nodiscard]] bool DumpingAllowedByEnvironment();
// Turns process dumping off unless DumpingAllowedByEnvironment(); called first thing by both programs.
void KeepSecretsOutOfDumps();

template <class T> struct SecretDelete {
    void operator()(T* value) const {
        value->~T();
        FreeSecret(value, sizeof(T));
    }
};

// One T in secret pages.
template <class T> using SecretPtr = std::unique_ptr<T, SecretDelete<T>>;

// A new T in secret pages; empty when there is no memory.
template <class T, class... Args> [[nodiscard]] SecretPtr<T> MakeSecret(Args&&... args) {
    static_assert(alignof(T) <= 4096);
    void* area = AllocateSecret(sizeof(T));
    if (area == nullptr) {
        return SecretPtr<T>();
    }
    return SecretPtr<T>(new (area) T(std::forward<Args>(args)...));
}

// MakeSecret for callers that report a lack of memory by std::bad_alloc.
template <class T, class... Args> [[nodiscard]] SecretPtr<T> MakeSecretOrThrow(Args&&... args) {
    SecretPtr<T> made = MakeSecret<T>(std::forward<Args>(args)...);
    if (!made) {
        throw std::bad_alloc();
    }
    return made;
}

// A password or other secret byte string held in secret pages; never in a small-string buffer that
// would put it on the stack or inside an object that is copied around.
class SecretBytes {
public:
    SecretBytes() = default;
    // Throw std::bad_alloc when there is no memory.
    explicit SecretBytes(std::string_view text);
    SecretBytes(const SecretBytes& other);
    SecretBytes& operator=(const SecretBytes& other);
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes& operator=(std::string_view text);
    ~SecretBytes();

    [[nodiscard]] const char* data() const { return m_data != nullptr ? m_data : ""; }
    [[nodiscard]] std::size_t size() const { return m_size; }
    [[nodiscard]] bool empty() const { return m_size == 0; }
    [[nodiscard]] std::string_view view() const { return {data(), m_size}; }
    operator std::string_view() const { return view(); }
    [[nodiscard]] bool operator==(const SecretBytes& other) const { return view() == other.view(); }

    // Replaces the bytes; the old ones are wiped.
    void assign(std::string_view text);
    void push_back(char c);
    // Room for at least capacity bytes, so that reading into writable() copies nothing.
    void reserve(std::size_t capacity);
    // The first capacity bytes after reserve, for reading into; resize then tells how many are used.
    [[nodiscard]] char* writable() { return m_data; }
    // Keeps the first size bytes (at most the capacity) and wipes the rest.
    void resize(std::size_t size);
    // Wipes the bytes and keeps the pages.
    void clear();

private:
    void Release();

    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

} // namespace tarnwick
