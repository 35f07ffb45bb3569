#pragma once

// Set-ups of the individual methods, called by the method dispatch of the drivers.

#include "engine/Methods.h"

namespace tarnwick {

// Methods 2, 3 and 6.
[[nodiscard]] EncodeSetup SetUpBlockEncode(int method, const RunSettings& settings);
[[nodiscard]] DecodeSetup SetUpBlockDecode(int method, const VersionFeatures& features, const RunSettings& settings);

// Method 4 through the VTR+ engine.
[[nodiscard]] EncodeSetup SetUpVtrEncode(WindowOperations& ops, const RunSettings& settings);
[[nodiscard]] DecodeSetup SetUpVtrDecode(WindowOperations& ops, const VersionFeatures& features,
                                         const RunSettings& settings, bool writeBack);

} // namespace tarnwick
