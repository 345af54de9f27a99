// Fixed facts about the target app that this installer delivers.
#pragma once

#include <string_view>

namespace varnello {

// The target app's name as the user reads it.
inline constexpr std::string_view kTargetDisplayName = "Varnello Basic";
// The file name of the target app's bundle in an Applications folder.
inline constexpr std::string_view kTargetBundleFileName = "Varnello.app";
// The oldest major system version that the target app runs on.
inline constexpr int kMinimumSystemMajorVersion = 14;

}  // namespace varnello
