/*
 * The C entry points of the library: each checks its array arguments and forwards to one
 * process-wide Engine or TextCodec. An array comes with its high index, the last valid one, so it
 * holds high + 1 bytes. Both objects live in a function-local static that is built on the first
 * call to any entry and destroyed at exit. Bad arguments give -1, 0 or the codec's size depending
 * on the entry, and do nothing in the void ones.
 */
#include "vtrplus/VTRplus.h"

#include "vtrplus/Engine.h"
#include "vtrplus/TextCodec.h"

#include <cstddef>
#include <openssl/crypto.h>

namespace vtrplus {
namespace {

struct OpenSslFirst {
    // Initialising OpenSSL before the state below is complete registers OpenSSL's exit handler first,
    // so the state (whose destructor frees OpenSSL contexts and wipes keys) is destroyed before it.
    OpenSslFirst() { OPENSSL_init_crypto(0, nullptr); }
};

// Members are built in declaration order and destroyed in reverse, so openSsl must stay first for
// OpenSSL to be initialised before the engine and codec exist.
struct LibraryState {
    OpenSslFirst openSsl;
    Engine engine;
    TextCodec codec;
};

// C++ makes the first construction of this static thread-safe, so concurrent first calls build one
// state.
LibraryState& State() {
    static LibraryState state;
    return state;
}

// An input array with count bytes used: the count must fit below high.
bool Fits(const void* array, int32_t high, int32_t count) {
    if (count < 0) {
        return false;
    }
    // With no bytes used, nothing is read, so a null array is accepted.
    if (count == 0) {
        return true;
    }
    // Widened to 64 bits so high = INT32_MAX plus one cannot overflow. For example, high 9 accepts
    // counts 0 to 10.
    return array != nullptr && static_cast<int64_t>(count) <= static_cast<int64_t>(high) + 1;
}

// A run of chunks of at most stride bytes each, stride bytes apart, that fits below high.
bool ChunksFit(const void* array, int32_t high, int32_t stride, const int32_t* counts, int32_t chunks) {
    // Zero chunks pass whatever stride and counts are; otherwise stride must be positive and
    // counts present.
    if (chunks < 0 || (chunks > 0 && (stride <= 0 || counts == nullptr))) {
        return false;
    }
    for (int32_t i = 0; i < chunks; ++i) {
        // A count above stride would run into the next chunk.
        if (counts[i] < 0 || counts[i] > stride) {
            return false;
        }
    }
    // Only the last chunk's end needs checking, since each earlier one ends before the next
    // starts. For example, stride 100, 3 chunks and last count 40 give 2 * 100 + 40 = 240, so high
    // must be at least 239. Fits(array, high, 1) adds a non-null array and high >= 0.
    return chunks == 0 || (Fits(array, high, 1) &&
                           static_cast<int64_t>(chunks - 1) * stride + counts[chunks - 1] <= int64_t{high} + 1);
}

// The number of bytes an output array can take.
std::size_t Capacity(const void* array, int32_t high) {
    // A null array or negative high gives zero capacity rather than a wrapped size.
    return array != nullptr && high >= 0 ? static_cast<std::size_t>(high) + 1 : 0;
}

} // namespace
} // namespace vtrplus

using vtrplus::Fits;
using vtrplus::State;

extern "C" {

int32_t VTR_BeginPrecalc8k(void) {
    return State().engine.BeginPrecalc();
}

int32_t VTR_EndPrecalc8k(void) {
    return State().engine.EndPrecalc();
}

int32_t VTR_StartSession(const uint8_t* password, int32_t passwordHigh, int32_t length) {
    // An empty password is refused here too, before Fits would accept it with a zero count.
    if (length <= 0 || !Fits(password, passwordHigh, length)) {
        return -1;
    }
    return State().engine.StartSession(password, static_cast<std::size_t>(length));
}

int32_t VTR_EndLastSession(void) {
    return State().engine.EndLastSession();
}

int32_t VTR_GetSessionCRC(int32_t session) {
    // The unsigned CRC's bits come back as a signed value; an unopened handle gives 0.
    return static_cast<int32_t>(State().engine.SessionCrc(session));
}

void VTR_EncryptBuffer(uint8_t* buffer, int32_t high, int32_t count, int32_t times, int32_t session) {
    // A buffer that fails the check is left untouched, with no error reported.
    if (Fits(buffer, high, count)) {
        State().engine.Transform(session, buffer, static_cast<std::size_t>(count), times, false);
    }
}

void VTR_DecryptBuffer(uint8_t* buffer, int32_t high, int32_t count, int32_t times, int32_t session) {
    if (Fits(buffer, high, count)) {
        State().engine.Transform(session, buffer, static_cast<std::size_t>(count), times, true);
    }
}

void VTR_EncryptChunks(uint8_t* buffer, int32_t high, int32_t stride, const int32_t* counts, int32_t chunks,
                       int32_t times, int32_t session, int32_t reStructValue, int32_t writeBackMode) {
    if (vtrplus::ChunksFit(buffer, high, stride, counts, chunks)) {
        State().engine.TransformChunks(session, buffer, static_cast<std::size_t>(stride), counts,
                                       static_cast<std::size_t>(chunks), times, false, reStructValue, writeBackMode);
    }
}

void VTR_DecryptChunks(uint8_t* buffer, int32_t high, int32_t stride, const int32_t* counts, int32_t chunks,
                       int32_t times, int32_t session, int32_t reStructValue, int32_t writeBackMode) {
    if (vtrplus::ChunksFit(buffer, high, stride, counts, chunks)) {
        State().engine.TransformChunks(session, buffer, static_cast<std::size_t>(stride), counts,
                                       static_cast<std::size_t>(chunks), times, true, reStructValue, writeBackMode);
    }
}

void VTR_ReStructSession(int32_t session, int32_t value) {
    State().engine.ReStruct(session, value);
}

int32_t VTR_GetWriteBackKey(const uint8_t* buffer, int32_t high, int32_t count) {
    // A bad buffer gives 0.
    if (!Fits(buffer, high, count)) {
        return 0;
    }
    return static_cast<int32_t>(vtrplus::Engine::WriteBackKey(buffer, static_cast<std::size_t>(count)));
}

void VTR_SessionWriteBack(int32_t session, int32_t mode, int32_t value) {
    State().engine.WriteBack(session, mode, value);
}

int32_t GetDLLVersionHigh(void) {
    return 2;
}

int32_t GetDLLVersionLo(void) {
    return 0;
}

int32_t VTR_GenerateCharset(int32_t code) {
    return State().codec.Generate(code);
}

int32_t VTR_AddCharset(const uint8_t* chars, int32_t high, int32_t count) {
    if (!Fits(chars, high, count)) {
        // On a bad array nothing is added and the current charset size comes back.
        return State().codec.Size();
    }
    return State().codec.Add(chars, static_cast<std::size_t>(count));
}

void VTR_CloseCharset(void) {
    State().codec.Close();
}

int32_t VTR_GetStringBfSize(int32_t count) {
    return State().codec.TextLength(count);
}

int32_t VTR_GetBfStringSize(int32_t length) {
    return State().codec.DataLength(length);
}

int32_t VTR_BufferToString(const uint8_t* buffer, int32_t bufferHigh, int32_t count, uint8_t* text, int32_t textHigh) {
    if (!Fits(buffer, bufferHigh, count)) {
        return -1;
    }
    // The output's room is passed as a byte capacity, left for the codec to check.
    return State().codec.Encode(buffer, static_cast<std::size_t>(count), text, vtrplus::Capacity(text, textHigh));
}

int32_t VTR_StringToBuffer(const uint8_t* text, int32_t textHigh, int32_t length, uint8_t* buffer, int32_t bufferHigh) {
    if (!Fits(text, textHigh, length)) {
        return -1;
    }
    return State().codec.Decode(text, static_cast<std::size_t>(length), buffer, vtrplus::Capacity(buffer, bufferHigh));
}

} // extern "C"
