#include "ui/PluginBridge.h"

namespace tarnwick {

// The plug-in host binding is not part of this build yet: there is no plug-in to start or stop,
// and its labels stay empty.
void StartPlugin() {}
void StopPlugin() {}
std::string PluginNameText() {
    return {};
}
std::string PluginVersionText() {
    return {};
}

} // namespace tarnwick
