#pragma once

#include <string>

namespace tarnwick {

// The main program's calls into the plug-in host: init once before any window exists, shutdown when
// the main window is freed, and the two labels the window shows on every activation (the name cut to
// 255 characters and in double quotes, the version unchanged).
void StartPlugin();
void StopPlugin();
[[nodiscard]] std::string PluginNameText();
[[nodiscard]] std::string PluginVersionText();

} // namespace tarnwick
