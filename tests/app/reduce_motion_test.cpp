#include "app/reduce_motion.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace varnello::app {
namespace {

// The test process runs GLib's in-memory settings backend (see app_test_main.cpp), so writing the
// desktop's key here changes nothing outside.
TEST(DesktopReduceMotion, FollowsTheDesktopsAnimationSettingLive) {
  auto* source = g_settings_schema_source_get_default();
  auto* schema = source
                     ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE)
                     : nullptr;
  if (schema == nullptr) {
    GTEST_SKIP() << "the org.gnome.desktop.interface schema is not installed";
  }
  g_settings_schema_unref(schema);
  GSettings* settings = g_settings_new("org.gnome.desktop.interface");
  // Still until the value has arrived; the value the desktop had when it was read from then on.
  for (const bool animations : {false, true}) {
    g_settings_set_boolean(settings, "enable-animations", animations);
    const auto reduceMotion = DesktopReduceMotion::create();
    QSignalSpy changed(reduceMotion.get(), &ReduceMotion::changed);
    EXPECT_TRUE(reduceMotion->isOn());
    reduceMotion->read();
    EXPECT_TRUE(reduceMotion->isOn());
    if (animations) {
      ASSERT_TRUE(changed.wait(2000));
      EXPECT_FALSE(changed.takeFirst().at(0).toBool());
    } else {
      QTest::qWait(50);
      EXPECT_TRUE(changed.isEmpty());
    }
    EXPECT_EQ(reduceMotion->isOn(), !animations);
    // Gone before the value arrives: the lookup ends with it and its result is dropped.
    DesktopReduceMotion::create()->read();
  }

  const auto reduceMotion = DesktopReduceMotion::create();
  reduceMotion->read();
  QSignalSpy arrival(reduceMotion.get(), &ReduceMotion::changed);
  ASSERT_TRUE(arrival.wait(2000));
  reduceMotion->read();
  EXPECT_FALSE(reduceMotion->isOn());
  QSignalSpy changed(reduceMotion.get(), &ReduceMotion::changed);
  bool onMainThread = true;
  QObject::connect(reduceMotion.get(), &ReduceMotion::changed, [&onMainThread] {
    onMainThread = onMainThread && QThread::currentThread() == qApp->thread();
  });
  // GLib may deliver the change inside the write or on a later turn of the event loop.
  const auto arrived = [&changed] { return changed.count() > 0 || changed.wait(2000); };
  g_settings_set_boolean(settings, "enable-animations", FALSE);
  ASSERT_TRUE(arrived());
  EXPECT_TRUE(reduceMotion->isOn());
  EXPECT_EQ(changed.takeFirst().at(0).toBool(), true);

  g_settings_set_boolean(settings, "enable-animations", TRUE);
  ASSERT_TRUE(arrived());
  EXPECT_FALSE(reduceMotion->isOn());
  EXPECT_TRUE(onMainThread);
  g_object_unref(settings);
}

}  // namespace
}  // namespace varnello::app
