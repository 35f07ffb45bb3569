/*
 * Forwards the core's plug-in calls to the seven exports of plugin/PluginAbi.h and enforces the
 * host's side of that contract. Two flags and the kept init result, all file-level state, make
 * init run once and close run at most once, and only after a non-zero init. The block calls drop
 * any request whose buffer or count could not meet the ABI's range. Name and version text come
 * back as owned strings, so no pointer into the plug-in outlives the call.
 */
#include "plugin/PluginHost.h"

#include "base/SecureMemory.h"
#include "plugin/PluginAbi.h"

#include <cstring>

namespace tarnwick {

namespace {

// Ties the host constant to the ABI macro, so a change to either one stops the build instead of
// passing a wrong high.
static_assert(kPluginBlockCapacity == PG_BLOCK_CAPACITY);

constexpr std::size_t kMaxNameLabelChars = 255;

// The result of pg_InitPlugIn, written once at start and read once at shutdown.
int32_t g_initResult = 0;
bool g_initCalled = false;
bool g_closeCalled = false;

// For example, a count of 0 or 10241, or a null buffer, returns false, and the plug-in is never
// called.
bool CountFitsBuffer(const uint8_t* buffer, int32_t count) {
    return buffer != nullptr && count >= 1 && count <= kPluginBlockCapacity;
}

} // namespace

void PluginInit() {
    if (g_initCalled) {
        return;
    }
    g_initCalled = true;
    g_initResult = pg_InitPlugIn();
}

void PluginShutdown() {
    // If PluginInit never ran, g_initResult is still 0, so no close is sent without an init.
    if (g_closeCalled || g_initResult == 0) {
        return;
    }
    g_closeCalled = true;
    pg_ClosePlugIn();
}

std::string PluginNameLabel() {
    const char* name = PlugIn_Name();
    // strnlen: a name needs no terminator within the first 255 characters to be shown.
    const std::size_t length = name != nullptr ? strnlen(name, kMaxNameLabelChars) : 0;
    std::string label;
    label.reserve(length + 2);
    label.push_back('"');
    // The explicit length stops the copy at 255 characters: a 300-character name gives a
    // 257-character label.
    label.append(name != nullptr ? name : "", length);
    label.push_back('"');
    return label;
}

std::string PluginVersionLabel() {
    const char* version = PlugIn_Version();
    // A null version gives an empty label, and there is no length cap here.
    return version != nullptr ? std::string(version) : std::string();
}

std::string PluginModeText(const std::string& nameLabel, const std::string& versionLabel) {
    return "External plugin " + nameLabel + " v" + versionLabel;
}

void PluginGivePassword(std::string_view password) {
    // The plug-in takes a C string.
    SecretBytes copy(password);
    copy.push_back('\0');
    pg_GetPassword(copy.data());
}

void PluginEncodeBlock(uint8_t* buffer10240, int32_t count) {
    if (CountFitsBuffer(buffer10240, count)) {
        // The buffer is always treated as the full capacity, so high is 10239 whatever count is.
        pg_EncodeBlock(buffer10240, kPluginBlockCapacity - 1, count);
    }
}

void PluginDecodeBlock(uint8_t* buffer10240, int32_t count) {
    if (CountFitsBuffer(buffer10240, count)) {
        pg_DecodeBlock(buffer10240, kPluginBlockCapacity - 1, count);
    }
}

} // namespace tarnwick
