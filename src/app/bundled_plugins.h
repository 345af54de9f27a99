// Qt's plugins from the bundle alone, where the bundle carries its own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace varnello::app {

// The command line to construct the application with, and the plugin folders Qt searches. A bundle
// that carries its libraries (Contents/PlugIns) also carries the plugins built against them: a
// plugin of the system's Qt would bring a second Qt into the process, so the system's folders,
// QT_PLUGIN_PATH and QT_QPA_PLATFORM_PLUGIN_PATH are never searched. A bundle without that folder
// (a development build on the system's Qt) keeps Qt's own search.
//
// Construct it before the application object, and keep it alive as long as that object: the
// application keeps references to its count and arguments.
class BundledPlugins {
 public:
  BundledPlugins(const std::filesystem::path& bundle, int argc, char** argv);
  BundledPlugins(const BundledPlugins&) = delete;
  BundledPlugins& operator=(const BundledPlugins&) = delete;

  int& argc() { return count_; }
  char** argv() { return pointers_.data(); }

  // The bundle's plugin folder, or empty when the bundle carries none.
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::vector<std::string> arguments_;
  std::vector<char*> pointers_;
  int count_ = 0;
};

}  // namespace varnello::app
