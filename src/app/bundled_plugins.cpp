#include "app/bundled_plugins.h"

#include <QCoreApplication>
#include <QString>
#include <system_error>

namespace varnello::app {

BundledPlugins::BundledPlugins(const std::filesystem::path& bundle, int argc, char** argv) {
  arguments_.assign(argv, argv + argc);
  if (arguments_.empty()) {
    arguments_.emplace_back();
  }
  std::error_code error;
  if (const auto folder = bundle / "Contents" / "PlugIns";
      std::filesystem::is_directory(folder, error)) {
    folder_ = folder;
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
