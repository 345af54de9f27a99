/*
 * Words the version found in a bundle and shows it under the app's name in a small fixed-size
 * window. versionText does the file read and yields a sentence even when a value is missing; the
 * constructor only lays out the text it is given and reads nothing itself.
 */
#include "version_window.h"

#include <QFont>
#include <QLabel>
#include <QVBoxLayout>

#include "placement/info_plist.h"

namespace varnello::basic {

QString versionText(const std::filesystem::path& bundle) {
  const auto versions = readBundleVersions(bundle);
  if (!versions || !versions->shortVersion || !versions->build) {
    return QStringLiteral("The version of this copy is unknown.");
  }
  // Both values go in with one arg call, so a "%2" inside the short version stays as plain text.
  return QStringLiteral("Version %1 (build %2)")
      .arg(QString::fromStdString(*versions->shortVersion),
           QString::fromStdString(*versions->build));
}

VersionWindow::VersionWindow(const QString& version, QWidget* parent) : QWidget(parent) {
  setWindowTitle(QStringLiteral("Varnello Basic"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(48, 36, 48, 36);
  layout->setSpacing(12);

  auto* name = new QLabel(QStringLiteral("Varnello Basic"), this);
  QFont heading = name->font();
  heading.setPointSizeF(heading.pointSizeF() * 1.8);
  heading.setBold(true);
  name->setFont(heading);
  name->setAlignment(Qt::AlignCenter);

  auto* running = new QLabel(version, this);
  running->setObjectName(QStringLiteral("version"));
  running->setAccessibleName(version);
  running->setAlignment(Qt::AlignCenter);
  running->setTextInteractionFlags(Qt::TextSelectableByMouse);

  layout->addWidget(name);
  layout->addWidget(running);
  // Comes last because the hint depends on the widgets added: a hint of 300 by 170 gives 360 by
  // 170.
  setFixedSize(sizeHint().expandedTo(QSize(360, 160)));
}

}  // namespace varnello::basic
