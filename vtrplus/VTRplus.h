#pragma once

/* The VTR+ engine, libVTRplus.so: password sessions, a length-preserving buffer cipher with a repetition
 * count, and a codec that writes bytes as text made of a chosen charset.
 *
 * Conventions of every operation: integers are 32-bit signed; an array is passed as a pointer to its
 * first byte plus the index of its last byte ("high", -1 for an empty array); a byte count never reaches
 * past high, and a call whose count does not fit its array does nothing. The engine keeps one state
 * for the whole process and is not thread-safe: one caller at a time. Everything an operation writes
 * is a pure function of its inputs and the session state, so the values below are part of the
 * container and message formats and never change. */

#include <stdint.h>

#if defined(__GNUC__)
#define VTRPLUS_API __attribute__((visibility("default")))
#else
#define VTRPLUS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Prepares the hash context of short buffers ahead of a chunk loop so that it allocates nothing. 0 when
 * it starts a precalculation, non-zero when one was already active. Results never depend on it. */
VTRPLUS_API int32_t VTR_BeginPrecalc8k(void);

/* Ends the precalculation; harmless without one. Returns 0. */
VTRPLUS_API int32_t VTR_EndPrecalc8k(void);

/* Starts a session from the first `length` bytes of the password and puts it on top of the session
 * stack (Argon2id, 64 MiB, 3 passes, 2 lanes on two threads, then the keys of all ten repetitions). Returns a positive
 * handle, or -1 when the password is empty, `length` does not fit the array, 64 sessions are already
 * open, or memory is short. */
VTRPLUS_API int32_t VTR_StartSession(const uint8_t* password, int32_t passwordHigh, int32_t length);

/* Ends the newest session and wipes its keys. Returns how many sessions are left (0 also when there
 * was none). */
VTRPLUS_API int32_t VTR_EndLastSession(void);

/* The session's check value, 32 bits (callers read it as unsigned); equal for equal passwords and
 * independent of later state changes. 0 for a handle that is not open. */
VTRPLUS_API int32_t VTR_GetSessionCRC(int32_t session);

/* Encrypts the first `count` bytes in place, same length; every output byte depends on every input
 * byte. `times` (1..10) repeats the cipher with different keys; a value below 1 counts as 1 and one
 * above 10 as 10. Nothing happens for a handle that is not open. Should the cipher itself fail (OpenSSL
 * out of memory), the bytes are zeroed rather than left in the clear or half transformed. */
VTRPLUS_API void VTR_EncryptBuffer(uint8_t* buffer, int32_t high, int32_t count, int32_t times, int32_t session);

/* The inverse of VTR_EncryptBuffer for the same session state, count and times. */
VTRPLUS_API void VTR_DecryptBuffer(uint8_t* buffer, int32_t high, int32_t count, int32_t times, int32_t session);

/* Advances the session state one way, mixing in `value` (8192 after every chunk). */
VTRPLUS_API void VTR_ReStructSession(int32_t session, int32_t value);

/* A run of chunks at once: chunk i (0 <= i < chunks) is the counts[i] bytes at buffer + i * stride, and
 * each is, in order, encrypted in place as by VTR_EncryptBuffer, then the session restructured with
 * reStructValue and, when writeBackMode is not 0, written back with that mode and the write-back key of
 * the chunk's plaintext (taken before it was encrypted). The result is that of those calls chunk by
 * chunk; the engine may transform several chunks at once on a thread of its own. Nothing happens when
 * a count is negative or above stride, or the chunks do not fit the array. */
VTRPLUS_API void VTR_EncryptChunks(uint8_t* buffer, int32_t high, int32_t stride, const int32_t* counts, int32_t chunks,
                                   int32_t times, int32_t session, int32_t reStructValue, int32_t writeBackMode);

/* The inverse of VTR_EncryptChunks for the same session state, counts, times and values: each chunk is
 * decrypted, then the session restructured and, when writeBackMode is not 0, written back with the
 * write-back key of the decrypted chunk. */
VTRPLUS_API void VTR_DecryptChunks(uint8_t* buffer, int32_t high, int32_t stride, const int32_t* counts, int32_t chunks,
                                   int32_t times, int32_t session, int32_t reStructValue, int32_t writeBackMode);

/* A 32-bit value from the first `count` bytes, for VTR_SessionWriteBack: their CRC-32C. 0 when count does
 * not fit. */
VTRPLUS_API int32_t VTR_GetWriteBackKey(const uint8_t* buffer, int32_t high, int32_t count);

/* Folds `value` into the session state one way; `mode` (1 for the chunk write-back) is mixed in too. */
VTRPLUS_API void VTR_SessionWriteBack(int32_t session, int32_t mode, int32_t value);

/* The engine version, shown as High "." Lo: 2.0. */
VTRPLUS_API int32_t GetDLLVersionHigh(void);
VTRPLUS_API int32_t GetDLLVersionLo(void);

/* Replaces the current charset and returns its size. `code` is a set of bits, added in this order:
 * 1 = "a".."z", 2 = "A".."Z", 4 = "0".."9", 256 = the 94 printable ASCII characters "!".."~" (those not
 * yet present, in ASCII order). 0 gives an empty charset; other bits are ignored. */
VTRPLUS_API int32_t VTR_GenerateCharset(int32_t code);

/* Appends the first `count` bytes that are not yet in the charset, in order of first appearance;
 * NUL, CR and LF are never part of a charset. Returns the charset size (at most 253). */
VTRPLUS_API int32_t VTR_AddCharset(const uint8_t* chars, int32_t high, int32_t count);

/* Empties the current charset. */
VTRPLUS_API void VTR_CloseCharset(void);

/* The length of the text that stands for `count` data bytes under the current charset; it depends on
 * count and the charset size only. -1 when the charset has fewer than 2 characters, count is negative
 * or the text would be longer than 2^31-1 characters. */
VTRPLUS_API int32_t VTR_GetStringBfSize(int32_t count);

/* The number of data bytes a text of `length` characters stands for under the current charset; -1 when
 * no text of that length can come from VTR_BufferToString, or the charset has fewer than 2 characters. */
VTRPLUS_API int32_t VTR_GetBfStringSize(int32_t length);

/* Writes the first `count` bytes of the buffer as text of the current charset (VTR_GetStringBfSize(count)
 * characters, with a 32-bit checksum inside) into `text`. Returns the number of characters written, or
 * -1 with nothing written when the charset has fewer than 2 characters or the text area is too small. */
VTRPLUS_API int32_t VTR_BufferToString(const uint8_t* buffer, int32_t bufferHigh, int32_t count, uint8_t* text,
                                       int32_t textHigh);

/* Reads back the first `length` characters of a text written by VTR_BufferToString under the same
 * charset into `buffer`. Returns the number of bytes written, or -1 with nothing written when the text
 * is not such output (a character outside the charset, an impossible length, a block value out of
 * range, a wrong checksum), the buffer is too small or the charset has fewer than 2 characters. */
VTRPLUS_API int32_t VTR_StringToBuffer(const uint8_t* text, int32_t textHigh, int32_t length, uint8_t* buffer,
                                       int32_t bufferHigh);

#ifdef __cplusplus
}
#endif
