#include <gio/gio.h>

#include "app/reduce_motion.h"

namespace varnello::app {
namespace {

constexpr const char* kSchema = "org.gnome.desktop.interface";
constexpr const char* kKey = "enable-animations";

// Looked up first: creating settings for a schema that is not installed aborts the process.
GSettings* animationSettings() {
  auto* source = g_settings_schema_source_get_default();
  if (source == nullptr) {
    return nullptr;
  }
  auto* schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
  if (schema == nullptr) {
    return nullptr;
  }
  const bool hasKey = g_settings_schema_has_key(schema, kKey);
  g_settings_schema_unref(schema);
  return hasKey ? g_settings_new(kSchema) : nullptr;
}

// GSettings delivers "changed" on the thread-default main context, which Qt's event loop
// dispatches on Linux, so the signal arrives on the main thread.
//
// The settings are opened when the value is first asked for, not when the window is built: opening
// them loads GIO's settings backend and connects to the session bus (starting one where none
// runs), which nothing on the first frame needs; the value is read at that moment, and every
// change after it is followed.
class DesktopReduceMotion final : public ReduceMotion {
 public:
  DesktopReduceMotion() = default;
  ~DesktopReduceMotion() override {
    if (settings_ != nullptr) {
      g_signal_handler_disconnect(settings_, handler_);
      g_object_unref(settings_);
    }
  }
  DesktopReduceMotion(const DesktopReduceMotion&) = delete;
  DesktopReduceMotion& operator=(const DesktopReduceMotion&) = delete;

  bool isOn() const override {
    if (!opened_) {
      opened_ = true;
      open();
    }
    return on_;
  }

 private:
  // Without the schema, animations stay on.
  void open() const {
    settings_ = animationSettings();
    if (settings_ == nullptr) {
      return;
    }
    on_ = !g_settings_get_boolean(settings_, kKey);
    handler_ = g_signal_connect(settings_, "changed::enable-animations",
                                G_CALLBACK(&DesktopReduceMotion::onChanged),
                                const_cast<DesktopReduceMotion*>(this));
  }

  static void onChanged(GSettings* settings, const gchar*, gpointer self) {
    auto* reduceMotion = static_cast<DesktopReduceMotion*>(self);
    const bool on = !g_settings_get_boolean(settings, kKey);
    if (on != reduceMotion->on_) {
      reduceMotion->on_ = on;
      Q_EMIT reduceMotion->changed(on);
    }
  }

  // Filled in by the first isOn(), which is logically a read.
  mutable GSettings* settings_ = nullptr;
  mutable gulong handler_ = 0;
  mutable bool opened_ = false;
  mutable bool on_ = false;
};

}  // namespace

std::unique_ptr<ReduceMotion> ReduceMotion::desktop() {
  return std::make_unique<DesktopReduceMotion>();
}

}  // namespace varnello::app
