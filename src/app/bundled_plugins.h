// Qt's plugins from the bundle alone, where the bundle carries its own Qt.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace varnello::app {

// The command line to construct the application with, and the plugin folders Qt searches. A bundle
// that carries its libraries (Contents/Frameworks) also carries the plugins built against them
// (Contents/PlugIns): a plugin of the system's Qt would bring a second Qt into the process, so
// when the Qt this process runs on is a bundle's, only that bundle's plugins are searched, never
// the system's folders, QT_PLUGIN_PATH or QT_QPA_PLATFORM_PLUGIN_PATH. On the system's Qt (a
// development build) Qt's own search stays as it is.
//
// Construct it before the application object, and keep it alive as long as that object: the
// application keeps references to its count and arguments.
class BundledPlugins {
 public:
  BundledPlugins(int argc, char** argv);
  BundledPlugins(const BundledPlugins&) = delete;
  BundledPlugins& operator=(const BundledPlugins&) = delete;

  int& argc() { return count_; }
  char** argv() { return pointers_.data(); }

  // The plugin folder of the bundle whose Qt this process runs on, or empty on the system's Qt.
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::vector<std::string> arguments_;
  std::vector<char*> pointers_;
  int count_ = 0;
};

// The plugin folder that belongs to the Qt library at `qtCore`: Contents/PlugIns beside the
// bundle's Contents/Frameworks, when there is one; empty otherwise.
std::filesystem::path pluginsBesideQt(const std::filesystem::path& qtCore);

}  // namespace varnello::app
