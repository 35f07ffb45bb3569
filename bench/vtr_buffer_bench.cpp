// Throughput of the VTR+ buffer cipher on 8192-byte chunks and the cost of a session start, each next
// to its peer in the same run: AES-256-CTR through EVP on the same chunks with a kept context (what
// `openssl speed -evp aes-256-ctr -bytes 8192` measures) and a bare Argon2id call with the session
// parameters (64 MiB, 3 passes, 2 lanes on 2 threads). Also counts heap allocations in the encoder's chunk loop: C++
// allocations apart from OpenSSL's (counted through CRYPTO_set_mem_functions); the engine is meant to make neither.
//
// Every throughput is given over the whole measurement and for its fastest batch of 64 chunks: on a
// shared machine the fastest batch is the figure least disturbed by other load.
//
// Usage: vtr_buffer_bench [megabytes per measurement, default 256]

#include "vtrplus/VTRplus.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

std::atomic<long> g_newCalls{0};
std::atomic<long> g_openSslAllocations{0};

void* CountedMalloc(std::size_t size, const char*, int) {
    ++g_openSslAllocations;
    return std::malloc(size);
}
void* CountedRealloc(void* p, std::size_t size, const char*, int) {
    ++g_openSslAllocations;
    return std::realloc(p, size);
}
void CountedFree(void* p, const char*, int) {
    std::free(p);
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr std::size_t kChunk = 8192;
constexpr std::size_t kBatch = 64;

double MegabytesPerSecond(std::size_t chunks, double seconds) {
    return static_cast<double>(chunks * kChunk) / 1e6 / seconds;
}

struct Rate {
    double overall = 0;
    double best = 0;
};

// Calls step(i) for every chunk index, timing the whole and each batch.
template <class Step> Rate Measure(std::size_t chunks, Step step) {
    double bestBatch = 1e9;
    const auto start = Clock::now();
    for (std::size_t done = 0; done < chunks;) {
        const std::size_t batch = std::min(kBatch, chunks - done);
        const auto batchStart = Clock::now();
        for (std::size_t i = 0; i < batch; ++i) {
            step(done + i);
        }
        if (batch == kBatch) {
            bestBatch = std::min(bestBatch, Seconds(batchStart));
        }
        done += batch;
    }
    const double seconds = Seconds(start);
    return {MegabytesPerSecond(chunks, seconds), chunks >= kBatch ? MegabytesPerSecond(kBatch, bestBatch) : 0.0};
}

void PrintRate(const char* name, Rate rate, const char* note = "") {
    std::printf("%-20s %8.1f MB/s   best batch %8.1f MB/s%s\n", name, rate.overall, rate.best, note);
}

} // namespace

void* operator new(std::size_t size) {
    ++g_newCalls;
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

int main(int argc, char** argv) {
    const bool countingOpenSsl = CRYPTO_set_mem_functions(CountedMalloc, CountedRealloc, CountedFree) == 1;
    const long megabytes = argc > 1 ? std::max(1L, std::atol(argv[1])) : 256;
    const std::size_t chunks = static_cast<std::size_t>(megabytes) * 1000000 / kChunk;
    std::vector<uint8_t> buffer(10240);
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        buffer[i] = static_cast<uint8_t>(i * 13 + 5);
    }
    const int32_t high = static_cast<int32_t>(buffer.size()) - 1;
    const uint8_t password[] = "benchmark password";
    const int32_t passwordLength = static_cast<int32_t>(sizeof(password) - 1);

    // Session start against a bare Argon2id call with the same parameters; best of five each.
    double sessionBest = 1e9;
    double argonBest = 1e9;
    uint8_t key[64];
    const uint8_t salt[16] = {};
    for (int i = 0; i < 5; ++i) {
        auto start = Clock::now();
        const int32_t s = VTR_StartSession(password, passwordLength - 1, passwordLength);
        sessionBest = std::min(sessionBest, Seconds(start));
        if (s < 0) {
            std::fprintf(stderr, "session start failed\n");
            return 1;
        }
        VTR_EndLastSession();
        start = Clock::now();
        argon2id_hash_raw(3, 64 * 1024, 2, password, static_cast<std::size_t>(passwordLength), salt, sizeof(salt), key,
                          sizeof(key));
        argonBest = std::min(argonBest, Seconds(start));
    }
    std::printf("session start      %8.1f ms   bare Argon2id %8.1f ms   ratio %.2f\n", sessionBest * 1e3,
                argonBest * 1e3, sessionBest / argonBest);

    VTR_BeginPrecalc8k();
    const int32_t session = VTR_StartSession(password, passwordLength - 1, passwordLength);

    // The encoder's chunk loop with write-back, as the drivers run it.
    const long newBefore = g_newCalls.load();
    const long openSslBefore = g_openSslAllocations.load();
    const Rate encoderLoop = Measure(chunks, [&](std::size_t) {
        const int32_t w = VTR_GetWriteBackKey(buffer.data(), high, kChunk);
        VTR_EncryptBuffer(buffer.data(), high, kChunk, 1, session);
        VTR_ReStructSession(session, 8192);
        VTR_SessionWriteBack(session, 1, w);
    });
    const long loopNew = g_newCalls.load() - newBefore;
    const long loopOpenSsl = g_openSslAllocations.load() - openSslBefore;

    // The decoder's: the write-back key comes from the decrypted chunk.
    const Rate decoderLoop = Measure(chunks, [&](std::size_t) {
        VTR_DecryptBuffer(buffer.data(), high, kChunk, 1, session);
        const int32_t w = VTR_GetWriteBackKey(buffer.data(), high, kChunk);
        VTR_ReStructSession(session, 8192);
        VTR_SessionWriteBack(session, 1, w);
    });

    const Rate encrypt =
        Measure(chunks, [&](std::size_t) { VTR_EncryptBuffer(buffer.data(), high, kChunk, 1, session); });
    const Rate decrypt =
        Measure(chunks, [&](std::size_t) { VTR_DecryptBuffer(buffer.data(), high, kChunk, 1, session); });
    const std::size_t tenChunks = std::max<std::size_t>(1, chunks / 10);
    const Rate ten =
        Measure(tenChunks, [&](std::size_t) { VTR_EncryptBuffer(buffer.data(), high, kChunk, 10, session); });
    VTR_EndLastSession();
    VTR_EndPrecalc8k();

    // Peer: AES-256-CTR over the same chunks with a kept context.
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    const uint8_t aesKey[32] = {1};
    const uint8_t iv[16] = {};
    EVP_EncryptInit_ex2(cipher, EVP_aes_256_ctr(), aesKey, iv, nullptr);
    const Rate peer = Measure(chunks, [&](std::size_t) {
        int written = 0;
        EVP_EncryptUpdate(cipher, buffer.data(), &written, buffer.data(), kChunk);
    });
    EVP_CIPHER_CTX_free(cipher);

    std::printf("chunks of %zu bytes, %zu per measurement, batches of %zu\n", kChunk, chunks, kBatch);
    PrintRate("encrypt, times 1", encrypt);
    PrintRate("decrypt, times 1", decrypt);
    PrintRate("encrypt, times 10", ten);
    PrintRate("encoder chunk loop", encoderLoop, "   (write-back key, encrypt, restructure, write-back)");
    PrintRate("decoder chunk loop", decoderLoop, "   (decrypt, write-back key, restructure, write-back)");
    PrintRate("peer AES-256-CTR", peer);
    std::printf("encrypt/peer ratio  %.2f overall, %.2f best batch\n", encrypt.overall / peer.overall,
                encrypt.best / peer.best);
    std::printf("allocations in the encoder chunk loop over %zu chunks: C++ new %ld, inside OpenSSL ", chunks, loopNew);
    if (countingOpenSsl) {
        std::printf("%ld (%.2f per chunk)\n", loopOpenSsl,
                    static_cast<double>(loopOpenSsl) / static_cast<double>(chunks));
    } else {
        std::printf("not counted\n");
    }
    return 0;
}
