#pragma once

// The programs' side of the plug-in interface (method 5). The plug-in is linked at load time; these
// functions are the only place the rest of the core calls it from, and they keep the promises the
// host makes in plugin/PluginAbi.h (one init, close only after a non-zero init, high always 10239,
// no empty block).

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick {

// The capacity of the block buffer handed to the plug-in.
inline constexpr int32_t kPluginBlockCapacity = 10240;

// Calls pg_InitPlugIn once (at program start, before anything else) and keeps its result; later calls do nothing.
void PluginInit();
// Calls pg_ClosePlugIn when the kept init result was not 0 (at most once).
void PluginShutdown();
// PlugIn_Name cut to its first 255 characters and enclosed in double quotes (the `plugname` label text).
[[nodiscard]] std::string PluginNameLabel();
// PlugIn_Version unchanged (the `plugversion` label text).
[[nodiscard]] std::string PluginVersionLabel();
// "External plugin " + name label + " v" + version label: the `procmode` text of method 5.
[[nodiscard]] std::string PluginModeText(const std::string& nameLabel, const std::string& versionLabel);
// pg_GetPassword with a NUL-terminated copy of the password; the copy is wiped after the call.
void PluginGivePassword(std::string_view password);
// pg_EncodeBlock over the first count bytes of the 10240-byte buffer, high 10239. A count outside
// 1..10240 is not passed on: there is nothing to encode, or the buffer could not hold it.
void PluginEncodeBlock(uint8_t* buffer10240, int32_t count);
// pg_DecodeBlock, same arguments and limits as PluginEncodeBlock.
void PluginDecodeBlock(uint8_t* buffer10240, int32_t count);

} // namespace tarnwick
