#include "app/bundled_plugins.h"

#include <QCoreApplication>
#include <QString>
#include <QtGlobal>
#include <system_error>

#include <dlfcn.h>

namespace varnello::app {
namespace {

// The file of the Qt core library this process runs on.
std::filesystem::path runningQtCore() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&qVersion), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  return info.dli_fname;
}

}  // namespace

std::filesystem::path pluginsBesideQt(const std::filesystem::path& qtCore) {
  const auto frameworks = qtCore.parent_path();
  if (frameworks.filename() != "Frameworks") {
    return {};
  }
  std::error_code error;
  auto plugins = frameworks.parent_path() / "PlugIns";
  return std::filesystem::is_directory(plugins, error) ? plugins : std::filesystem::path();
}

BundledPlugins::BundledPlugins(int argc, char** argv) {
  arguments_.reserve(static_cast<std::size_t>(argc) + 2);
  for (int index = 0; index < argc; ++index) {
    arguments_.emplace_back(argv[index] != nullptr ? argv[index] : "");
  }
  if (arguments_.empty()) {
    arguments_.emplace_back();
  }
  folder_ = pluginsBesideQt(runningQtCore());
  if (!folder_.empty()) {
    // Set before the application exists, these replace the whole search list, QT_PLUGIN_PATH's
    // folders and the system's included, rather than adding to it.
    QCoreApplication::setLibraryPaths({QString::fromStdString(folder_.string())});
    // The platform plugin is looked for in QT_QPA_PLATFORM_PLUGIN_PATH first, unless the command
    // line names another folder; the environment stays as it is for the programs started later.
    arguments_.insert(arguments_.begin() + 1,
                      {"-platformpluginpath", (folder_ / "platforms").string()});
  }
  for (auto& argument : arguments_) {
    pointers_.push_back(argument.data());
  }
  count_ = static_cast<int>(arguments_.size());
  pointers_.push_back(nullptr);
}

}  // namespace varnello::app
