/*
 * Prints the desktop's proxy settings, read through GSettings, as lines of a name, a space and a
 * value. The main schema is looked up first, and without it nothing is written; each key then
 * passes through a check of its presence and type before its text is written. A list gives one
 * line per string under the same name, so an empty list gives none.
 */
#include "proxy_helper/gnome_settings.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include <gio/gio.h>

namespace varnello::proxy_helper {
namespace {

constexpr const char* kSchema = "org.gnome.system.proxy";

struct ObjectDeleter {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
struct SchemaDeleter {
  void operator()(GSettingsSchema* schema) const noexcept { g_settings_schema_unref(schema); }
};
struct VariantDeleter {
  void operator()(GVariant* value) const noexcept { g_variant_unref(value); }
};
using Schema = std::unique_ptr<GSettingsSchema, SchemaDeleter>;

// Without the cast, a UTF-8 byte such as 0xC3 would be negative where char is signed, and count as
// a control character. An empty value passes.
bool printable(std::string_view value) {
  return std::none_of(value.begin(), value.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// A value with a control character loses its whole line: a newline in it would otherwise begin a
// second line that reads as another setting.
void writeLine(std::ostream& out, const std::string& name, std::string_view value) {
  if (printable(value)) {
    out << name << ' ' << value << '\n';
  }
}

// Writes one key of `schema` under `name`: a string, a number or each string of a list. A key
// that the installed schema lacks, or holds as another type, is left out rather than read as
// something it is not (GSettings ends the process for a key it does not have).
void writeKey(std::ostream& out,
              GSettingsSchema* schema,
              const char* key,
              const std::string& name) {
  if (!g_settings_schema_has_key(schema, key)) {
    return;
  }
  const std::unique_ptr<GSettings, ObjectDeleter> settings(
      g_settings_new_full(schema, nullptr, nullptr));
  const std::unique_ptr<GVariant, VariantDeleter> value(g_settings_get_value(settings.get(), key));
  if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) {
    writeLine(out, name, g_variant_get_string(value.get(), nullptr));
  } else if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_INT32)) {
    writeLine(out, name, std::to_string(g_variant_get_int32(value.get())));
  } else if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING_ARRAY)) {
    gsize count = 0;
    // Only the array is freed here; the strings in it belong to `value`, which is declared earlier
    // and so outlives it.
    const std::unique_ptr<const gchar*, decltype(&g_free)> strings(
        g_variant_get_strv(value.get(), &count), &g_free);
    for (gsize i = 0; i < count; ++i) {
      writeLine(out, name, strings.get()[i]);
    }
  }
}

Schema lookUp(const std::string& id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  // TRUE searches the parent sources too. The source is null when no schemas are installed.
  return Schema(source ? g_settings_schema_source_lookup(source, id.c_str(), TRUE) : nullptr);
}

}  // namespace

void writeGnomeProxySettings(std::ostream& out) {
  const auto proxy = lookUp(kSchema);
  if (!proxy) {
    return;
  }
  for (const char* key : {"mode", "autoconfig-url", "ignore-hosts"}) {
    writeKey(out, proxy.get(), key, key);
  }
  for (const std::string child : {"http", "https", "socks"}) {
    // For "http" this looks up "org.gnome.system.proxy.http" and writes "http.host" and
    // "http.port"; a child that is not installed is skipped alone.
    if (const auto schema = lookUp(std::string(kSchema) + "." + child)) {
      for (const std::string key : {"host", "port"}) {
        writeKey(out, schema.get(), key.c_str(), child + "." + key);
      }
    }
  }
}

}  // namespace varnello::proxy_helper
