// The installer window's content: title, icon, progress bar and status lines, drawn from the one
// installer model that the view creates and keeps. It starts the run when first shown and, when
// removed, cancels the run and clears the staging folder.
//
// Main thread only. The view re-reads the model on the event loop's next turn after each
// announced change, so it always shows a model whose change has been stored.
#pragma once

#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QWidget>
#include <future>
#include <memory>

#include "app/icon_shadow.h"
#include "app/installer_progress_bar.h"
#include "app/link_button.h"
#include "app/reduce_motion.h"
#include "app/sweep_clock.h"
#include "control/bootstrap_model.h"

class QSpacerItem;

namespace varnello::app {

class BootstrapView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 500;
  static constexpr int kHeight = 308;
  static constexpr int kIconSize = 112;
  static constexpr int kTextWidth = 460;

  struct Environment {
    // Must outlive the view.
    ReduceMotion* reduceMotion = nullptr;
    SweepClock clock = &secondsSinceReferenceDate;
    // The application's own icon. While it is still being read, `iconBeingPrepared` delivers it
    // instead, perhaps already laid over its shadow: the view takes it over when it first paints,
    // waiting for it if need be.
    QIcon icon;
    std::shared_future<PreparedIcon> iconBeingPrepared;
  };

  BootstrapView(BootstrapModel::Dependencies dependencies,
                Environment environment,
                QWidget* parent = nullptr);
  ~BootstrapView() override;

  BootstrapModel& model() const noexcept { return *model_; }

  // The removal hook: cancels the run if there is one, then removes the staging folder. Runs
  // once; later calls do nothing.
  void removeFromWindow();

  // The parts tests and tools look at.
  QLabel* title() const noexcept { return title_; }
  InstallerProgressBar* progressBar() const noexcept { return bar_; }
  QWidget* status() const noexcept { return status_; }
  // The status lines that show now, top to bottom (the Retry button excluded).
  QList<QLabel*> statusLines() const;
  // The Retry button, or nothing when it is not offered.
  LinkButton* retry() const;
  // Where the icon is drawn, in the view's coordinates.
  QRect iconRect() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void scheduleRefresh();
  void refresh();
  void showRetry(bool offered);
  void showLines(const QString& first, const QString& second, std::uint32_t firstColour);
  QString downloadingLine() const;
  QString megabytesLine() const;
  std::optional<std::int64_t> progressPercent() const;
  QImage iconAt(qreal ratio) const;

  std::shared_ptr<BootstrapModel> model_;
  Environment environment_;
  platform::WillChangePublisher::Token subscription_ = 0;
  bool refreshPending_ = false;
  bool shown_ = false;
  bool removed_ = false;

  QLabel* title_ = nullptr;
  QSpacerItem* iconSpace_ = nullptr;
  QImage iconImage_;  // the icon as prepared, when it was
  QImage iconWithShadow_;
  InstallerProgressBar* bar_ = nullptr;
  QWidget* status_ = nullptr;
  QLabel* firstLine_ = nullptr;
  QLabel* secondLine_ = nullptr;  // only while there is a second line
  LinkButton* retry_ = nullptr;
};

}  // namespace varnello::app
