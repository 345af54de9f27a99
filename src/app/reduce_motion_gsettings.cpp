#include <gio/gio.h>

#include "app/reduce_motion.h"

namespace varnello::app {
namespace {

constexpr const char* kSchema = "org.gnome.desktop.interface";
constexpr const char* kKey = "enable-animations";

// GSettings delivers "changed" on the thread-default main context, which Qt's event loop
// dispatches on Linux, so the signal arrives on the main thread.
class DesktopReduceMotion final : public ReduceMotion {
 public:
  explicit DesktopReduceMotion(GSettings* settings) : settings_(settings) {
    on_ = !g_settings_get_boolean(settings_, kKey);
    handler_ = g_signal_connect(settings_, "changed::enable-animations",
                                G_CALLBACK(&DesktopReduceMotion::onChanged), this);
  }
  ~DesktopReduceMotion() override {
    g_signal_handler_disconnect(settings_, handler_);
    g_object_unref(settings_);
  }
  DesktopReduceMotion(const DesktopReduceMotion&) = delete;
  DesktopReduceMotion& operator=(const DesktopReduceMotion&) = delete;

  bool isOn() const override { return on_; }

 private:
  static void onChanged(GSettings* settings, const gchar*, gpointer self) {
    auto* reduceMotion = static_cast<DesktopReduceMotion*>(self);
    const bool on = !g_settings_get_boolean(settings, kKey);
    if (on != reduceMotion->on_) {
      reduceMotion->on_ = on;
      Q_EMIT reduceMotion->changed(on);
    }
  }

  GSettings* settings_;
  gulong handler_ = 0;
  bool on_ = false;
};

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

}  // namespace

std::unique_ptr<ReduceMotion> ReduceMotion::desktop() {
  if (auto* settings = animationSettings()) {
    return std::make_unique<DesktopReduceMotion>(settings);
  }
  return std::make_unique<FixedReduceMotion>(false);
}

}  // namespace varnello::app
