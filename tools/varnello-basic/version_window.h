// The one window of Varnello Basic: it says which version and build is running.
#pragma once

#include <QString>
#include <QWidget>
#include <filesystem>

namespace varnello::basic {

// "Version 1.0 (build 1.0.0)" from the Info.plist of `bundle`, or a sentence saying that the
// version is unknown when it cannot be read. Blocks (one small file read).
QString versionText(const std::filesystem::path& bundle);

class VersionWindow final : public QWidget {
 public:
  // A window showing the app's name and `version`. Main thread.
  explicit VersionWindow(const QString& version, QWidget* parent = nullptr);
};

}  // namespace varnello::basic
