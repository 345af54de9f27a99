// What the installer reads from an app bundle's Contents/Info.plist once it has placed the app:
// the identifier, the executable it opens, the version and the build it compares.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace varnello::release {

// Why the installer could not place or open the app at `app`, in one sentence naming the key
// and what it holds ("Contents/Info.plist has no CFBundleExecutable"), or nothing when the
// property list has everything: CFBundleIdentifier exactly this build's target identifier (letter
// case included), CFBundleExecutable naming an executable regular file in Contents/MacOS,
// CFBundleShortVersionString (any text: the installer compares it with the manifest's version as
// it is), and CFBundleVersion as two to four dot-separated runs of digits (the builds the
// installer compares). Blocks (reads the property list); any thread.
std::optional<std::string> appInfoRefusal(const std::filesystem::path& app);

}  // namespace varnello::release
