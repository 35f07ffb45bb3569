#include "base/SecureMemory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace tarnwick {

namespace {

std::size_t PageSize() {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t WholePages(std::size_t size) {
    const std::size_t page = PageSize();
    return (std::max<std::size_t>(size, 1) + page - 1) / page * page;
}

} // namespace

void WipeBytes(void* data, std::size_t size) {
    if (data != nullptr) {
        ::explicit_bzero(data, size);
    }
}

void* AllocateSecret(std::size_t size, bool hugePages) {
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
    // Beyond RLIMIT_MEMLOCK the lock fails; the pages still work and stay out of dumps.
    static_cast<void>(::mlock(area, length));
    return area;
}

void FreeSecret(void* area, std::size_t size) {
    if (area == nullptr) {
        return;
    }
    const std::size_t length = WholePages(size);
    ::explicit_bzero(area, length);
    ::munlock(area, length);
    ::munmap(area, length);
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
