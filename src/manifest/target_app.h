// Facts about the target app that this installer delivers, as the build names them.
#pragma once

#include <string_view>

#include "build_identity.h"

namespace varnello {

// The target app's name as the user reads it.
inline constexpr std::string_view kTargetDisplayName = build::kDisplayName;
// The file name of the target app's bundle in an Applications folder.
inline constexpr std::string_view kTargetBundleFileName = build::kTargetBundleFileName;
// The oldest major system version that the target app runs on.
inline constexpr int kMinimumSystemMajorVersion = 14;

}  // namespace varnello
