/*
 * A test plug-in: a position-keyed XOR and add over the whole block, a name longer than the host
 * shows, an init result taken from ALT_PLUGIN_INIT_RESULT (0 when unset), and counters that the
 * host tests read through the extra AltPlugin_ functions. Built once more without pg_DecodeBlock, it
 * is an incomplete plug-in that must keep the programs from starting.
 */
#include "plugin/PluginAbi.h"

#include <stdlib.h>
#include <string.h>

#define ALT_TEN "0123456789"
#define ALT_HUNDRED ALT_TEN ALT_TEN ALT_TEN ALT_TEN ALT_TEN ALT_TEN ALT_TEN ALT_TEN ALT_TEN ALT_TEN

static const char* const kAltName = "Alternate test plug-in " ALT_HUNDRED ALT_HUNDRED ALT_HUNDRED;

static int32_t g_initCalls = 0;
static int32_t g_closeCalls = 0;
static int32_t g_blockCalls = 0;
static int32_t g_lastHigh = -1;
static int32_t g_lastCount = -1;
static char* g_password = NULL;
static size_t g_passwordLength = 0;

static void ForgetPassword(void) {
    if (g_password != NULL) {
        memset(g_password, 0, g_passwordLength);
        free(g_password);
    }
    g_password = NULL;
    g_passwordLength = 0;
}

static uint8_t KeyByte(size_t i) {
    return g_passwordLength > 0 ? (uint8_t)g_password[i % g_passwordLength] : 0;
}

static void RecordBlock(int32_t high, int32_t count) {
    ++g_blockCalls;
    g_lastHigh = high;
    g_lastCount = count;
}

const char* PlugIn_Name(void) {
    return kAltName;
}

const char* PlugIn_Version(void) {
    return "2.7-test";
}

int32_t pg_InitPlugIn(void) {
    const char* result = getenv("ALT_PLUGIN_INIT_RESULT");
    ++g_initCalls;
    return result != NULL ? (int32_t)atoi(result) : 0;
}

void pg_ClosePlugIn(void) {
    ++g_closeCalls;
    ForgetPassword();
}

void pg_GetPassword(const char* password) {
    const size_t length = strlen(password);
    ForgetPassword();
    g_password = malloc(length + 1);
    if (g_password == NULL) {
        abort();
    }
    memcpy(g_password, password, length + 1);
    g_passwordLength = length;
}

void pg_EncodeBlock(uint8_t* buffer, int32_t high, int32_t count) {
    int32_t i;
    RecordBlock(high, count);
    for (i = 0; i < count; ++i) {
        buffer[i] = (uint8_t)((buffer[i] ^ KeyByte((size_t)i)) + (uint8_t)(i + count));
    }
}

#ifndef ALT_PLUGIN_WITHOUT_DECODE
void pg_DecodeBlock(uint8_t* buffer, int32_t high, int32_t count) {
    int32_t i;
    RecordBlock(high, count);
    for (i = 0; i < count; ++i) {
        buffer[i] = (uint8_t)((uint8_t)(buffer[i] - (uint8_t)(i + count)) ^ KeyByte((size_t)i));
    }
}
#endif

PG_EXPORT int32_t AltPlugin_InitCalls(void) {
    return g_initCalls;
}

PG_EXPORT int32_t AltPlugin_CloseCalls(void) {
    return g_closeCalls;
}

PG_EXPORT int32_t AltPlugin_BlockCalls(void) {
    return g_blockCalls;
}

PG_EXPORT int32_t AltPlugin_LastHigh(void) {
    return g_lastHigh;
}

PG_EXPORT int32_t AltPlugin_LastCount(void) {
    return g_lastCount;
}

/* The stored password, NULL when none is stored. */
PG_EXPORT const char* AltPlugin_Password(void) {
    return g_password;
}
