// How Varnello Basic presents itself to the desktop: the name its window system knows it by (the
// bundle identifier, which names its desktop entry and icon) and its own icon, both from its
// bundle. Main thread, after the QApplication exists.
#pragma once

#include <filesystem>

namespace varnello::basic {

// Sets the desktop file name from `bundle`'s CFBundleIdentifier and the window icon from its
// CFBundleIconFile; each is left as it is when the bundle does not name it or it cannot be read.
void setUpDesktopIdentity(const std::filesystem::path& bundle);

}  // namespace varnello::basic
