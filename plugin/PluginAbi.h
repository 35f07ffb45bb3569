/*
 * Tarnwick plug-in interface.
 *
 * Method 5 ("Plugin") hands the block transform of a container to a plug-in: a shared library
 * named libKandor.so that exports the seven functions below with C linkage and the platform's
 * C calling convention. Tarnwick links it at load time and finds it beside its programs;
 * putting another libKandor.so with the same seven exports in that place replaces the plug-in
 * without any change to the programs. This header is all a plug-in needs; it compiles as C and
 * as C++.
 *
 * Types: every integer is a 32-bit signed int32_t, every string a NUL-terminated string of 8-bit
 * characters, every buffer a pointer to uint8_t.
 *
 * What a plug-in must do:
 *  - pg_GetPassword copies the password bytes (not the terminating NUL) into storage of its own:
 *    the host's string is gone after the call returns. A new call replaces the stored password.
 *  - pg_EncodeBlock transforms the first count bytes of the buffer in place. The result has
 *    exactly count bytes: nothing is added, removed or reported. Bytes from index count up to
 *    high are scratch space and carry nothing.
 *  - pg_DecodeBlock is the exact inverse of pg_EncodeBlock: after pg_GetPassword with the same
 *    password, decoding the blocks of one operation in the same order and with the same counts
 *    restores every byte.
 *  - The transform may depend on the stored password, on count and on state that the plug-in
 *    carries from block to block within one operation, as long as decoding mirrors it. The host
 *    passes no block number and no file position.
 *
 * What a plug-in must not do:
 *  - keep a pointer into the host's buffer or password after a call returns;
 *  - expect the host to free or modify anything it returns: the name and version strings are
 *    read-only for the host and must stay valid for as long as the library is loaded;
 *  - report errors: the three data functions cannot refuse. A wrong password or a foreign
 *    plug-in shows up only as a check-value mismatch when the container is decoded
 *    ("Wrong password or file damaged!");
 *  - let a C++ exception escape any of the seven functions.
 *
 * What the host guarantees:
 *  - pg_InitPlugIn is called once, at program start, before any other call; pg_ClosePlugIn is
 *    called once at program exit, and only when pg_InitPlugIn returned a value other than 0.
 *  - The buffer capacity is always PG_BLOCK_CAPACITY (10240) bytes, so high is always 10239.
 *  - count is never 0 and never exceeds high + 1. Current containers are processed in pieces of
 *    at most 8192 bytes; containers of the older format version 1.2b are decoded in pieces of up
 *    to 10240 bytes.
 *  - pg_GetPassword is called once at the start of every encode and every decode with method 5,
 *    before the first block of that operation; the password has at least 4 characters. The host
 *    never clears the stored password between operations.
 *  - Blocks are passed in file order: every block but the last has the full piece size, the
 *    last one holds the remainder. Encoding and decoding split the data the same way.
 *  - All calls come from one thread, never two at once, and calls never nest.
 *
 * A container does not record which plug-in encoded it: its header holds only the method code 5.
 */
#ifndef TARNWICK_PLUGIN_ABI_H
#define TARNWICK_PLUGIN_ABI_H

#include <stdint.h>

/* The capacity of the host's block buffer; high is always PG_BLOCK_CAPACITY - 1. */
#define PG_BLOCK_CAPACITY 10240

/*
 * Marks the seven functions as exported, so that a plug-in built with -fvisibility=hidden still
 * exports them when it includes this header before defining them.
 */
#if defined(__GNUC__)
#define PG_EXPORT __attribute__((visibility("default")))
#else
#define PG_EXPORT
#endif

/*
 * The functions never throw. A plug-in written in C++ defines them noexcept (the compiler insists),
 * so an exception that would escape ends the program instead of unwinding into the host.
 */
#ifdef __cplusplus
#define PG_NOEXCEPT noexcept
extern "C" {
#else
#define PG_NOEXCEPT
#endif

/* The plug-in's display name, owned by the plug-in and valid while the library is loaded. */
PG_EXPORT const char* PlugIn_Name(void) PG_NOEXCEPT;

/* The plug-in's version text, same ownership as the name. */
PG_EXPORT const char* PlugIn_Version(void) PG_NOEXCEPT;

/* Called once at program start; non-zero means the plug-in wants pg_ClosePlugIn at exit. */
PG_EXPORT int32_t pg_InitPlugIn(void) PG_NOEXCEPT;

/* Called once at program exit when pg_InitPlugIn returned non-zero; release the password here. */
PG_EXPORT void pg_ClosePlugIn(void) PG_NOEXCEPT;

/* Stores a copy of the NUL-terminated password for the blocks that follow. */
PG_EXPORT void pg_GetPassword(const char* password) PG_NOEXCEPT;

/*
 * Encodes buffer[0] .. buffer[count - 1] in place. high is the index of the buffer's last byte
 * (capacity minus 1), 1 <= count <= high + 1.
 */
PG_EXPORT void pg_EncodeBlock(uint8_t* buffer, int32_t high, int32_t count) PG_NOEXCEPT;

/* The exact inverse of pg_EncodeBlock, same arguments. */
PG_EXPORT void pg_DecodeBlock(uint8_t* buffer, int32_t high, int32_t count) PG_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
