#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include <dlfcn.h>
#include <gio/gio.h>

#include "app/reduce_motion.h"

namespace varnello::app {
namespace {

constexpr const char* kSchema = "org.gnome.desktop.interface";
constexpr const char* kKey = "enable-animations";

// The part of GIO that the setting needs. GIO is loaded when the setting is first opened, not
// with the program: it and the libraries it needs would cost every start-up about two
// milliseconds before the first frame. Loaded once and never unloaded, as GLib's types cannot
// be; without it, animations stay on.
struct Gio {
  decltype(&g_settings_schema_source_get_default) schemaSourceGetDefault;
  decltype(&g_settings_schema_source_lookup) schemaSourceLookup;
  decltype(&g_settings_schema_has_key) schemaHasKey;
  decltype(&g_settings_schema_unref) schemaUnref;
  decltype(&g_settings_new) settingsNew;
  decltype(&g_settings_get_boolean) getBoolean;
  decltype(&g_signal_connect_data) signalConnectData;
  decltype(&g_signal_handler_disconnect) signalHandlerDisconnect;
  decltype(&g_object_unref) objectUnref;
};

template <typename Function>
bool resolve(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

const Gio* loadGio() {
  static const Gio* const loaded = []() -> const Gio* {
    void* library = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      return nullptr;
    }
    static Gio gio{};
    const bool complete =
        resolve(library, "g_settings_schema_source_get_default", gio.schemaSourceGetDefault) &&
        resolve(library, "g_settings_schema_source_lookup", gio.schemaSourceLookup) &&
        resolve(library, "g_settings_schema_has_key", gio.schemaHasKey) &&
        resolve(library, "g_settings_schema_unref", gio.schemaUnref) &&
        resolve(library, "g_settings_new", gio.settingsNew) &&
        resolve(library, "g_settings_get_boolean", gio.getBoolean) &&
        resolve(library, "g_signal_connect_data", gio.signalConnectData) &&
        resolve(library, "g_signal_handler_disconnect", gio.signalHandlerDisconnect) &&
        resolve(library, "g_object_unref", gio.objectUnref);
    return complete ? &gio : nullptr;
  }();
  return loaded;
}

// Looked up first: creating settings for a schema that is not installed aborts the process.
GSettings* animationSettings(const Gio& gio) {
  auto* source = gio.schemaSourceGetDefault();
  if (source == nullptr) {
    return nullptr;
  }
  auto* schema = gio.schemaSourceLookup(source, kSchema, TRUE);
  if (schema == nullptr) {
    return nullptr;
  }
  const bool hasKey = gio.schemaHasKey(schema, kKey);
  gio.schemaUnref(schema);
  return hasKey ? gio.settingsNew(kSchema) : nullptr;
}

// GIO and the settings, or nothing where either is missing.
std::pair<const Gio*, GSettings*> openAnimationSettings() {
  const Gio* gio = loadGio();
  return {gio, gio != nullptr ? animationSettings(*gio) : nullptr};
}

// Opening the settings loads GIO's settings backend and connects to the session bus (starting one
// where none runs), so it happens on a thread of its own. That thread posts its result to the main
// thread as its last act, and the main thread takes it over there.
//
// GSettings delivers "changed" on the main context that was the thread's default when it was
// made; the opening thread pushes none, so that is GLib's global default context, which Qt's event
// loop dispatches on the main thread. The handler is connected, and the value read, only on the
// main thread after the hand-over, so every change from then on is followed.
class GSettingsReduceMotion final : public DesktopReduceMotion {
 public:
  GSettingsReduceMotion() = default;
  ~GSettingsReduceMotion() override {
    // A result that arrives after this is dropped with the object's posted events.
    if (opening_.joinable()) {
      opening_.join();
    }
    if (settings_ != nullptr) {
      gio_->signalHandlerDisconnect(settings_, handler_);
      gio_->objectUnref(settings_);
    } else if (const auto [gio, settings] = opened_; settings != nullptr) {
      gio->objectUnref(settings);
    }
  }
  GSettingsReduceMotion(const GSettingsReduceMotion&) = delete;
  GSettingsReduceMotion& operator=(const GSettingsReduceMotion&) = delete;

  bool isOn() const override { return on_; }

  void read() override {
    if (std::exchange(reading_, true)) {
      return;
    }
    try {
      opening_ = std::thread([this] {
        opened_ = openAnimationSettings();
        QMetaObject::invokeMethod(this, &GSettingsReduceMotion::takeOver, Qt::QueuedConnection);
      });
    } catch (const std::system_error&) {
      opened_ = openAnimationSettings();
      takeOver();
    }
  }

 private:
  // Without the schema, animations are on.
  void takeOver() {
    if (opening_.joinable()) {
      // Its work is done: it posted the hand-over as it ended.
      opening_.join();
    }
    std::tie(gio_, settings_) = std::exchange(opened_, {});
    if (settings_ == nullptr) {
      set(false);
      return;
    }
    handler_ = gio_->signalConnectData(settings_, "changed::enable-animations",
                                       G_CALLBACK(&GSettingsReduceMotion::onChanged), this, nullptr,
                                       static_cast<GConnectFlags>(0));
    set(!gio_->getBoolean(settings_, kKey));
  }

  void set(bool on) {
    if (on != on_) {
      on_ = on;
      Q_EMIT changed(on);
    }
  }

  static void onChanged(GSettings* settings, const gchar*, gpointer self) {
    auto* reduceMotion = static_cast<GSettingsReduceMotion*>(self);
    reduceMotion->set(!reduceMotion->gio_->getBoolean(settings, kKey));
  }

  // Written by the opening thread, read on the main thread only after joining it.
  std::pair<const Gio*, GSettings*> opened_;
  // Main thread from here on.
  std::thread opening_;
  const Gio* gio_ = nullptr;
  GSettings* settings_ = nullptr;
  gulong handler_ = 0;
  bool reading_ = false;
  bool on_ = true;
};

}  // namespace

std::unique_ptr<DesktopReduceMotion> DesktopReduceMotion::create() {
  return std::make_unique<GSettingsReduceMotion>();
}

}  // namespace varnello::app
