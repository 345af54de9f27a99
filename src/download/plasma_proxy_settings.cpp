/*
 * Turns the text of a kioslaverc into DesktopProxySettings. Fetching the text and interpreting it
 * are separate steps: readPlasmaProxyFile() gets it from disk, and plasmaProxySettings() reduces
 * it to a map of keys and picks a branch by ProxyType. Parsing works on views into the text until
 * the map copies keys and values, so the result does not depend on the caller's buffer. Lines that
 * cannot be interpreted are skipped and not reported.
 */
#include "download/plasma_proxy_settings.h"

#include <cctype>
#include <exception>
#include <filesystem>
#include <map>
#include <string>

#include "download/proxy_exceptions.h"
#include "platform/host_environment.h"
#include "platform/untrusted_file.h"

namespace varnello::download {
namespace {

using Mode = DesktopProxySettings::Mode;
using Keys = std::map<std::string, std::string, std::less<>>;

constexpr const char* kGroup = "Proxy Settings";
constexpr const char* kManualSource = "Plasma's proxy settings";
constexpr const char* kAutomaticSource = "Plasma's PAC file";
// A kioslaverc holds a few hundred bytes.
constexpr std::size_t kFileLimit = 256 * 1024;

// Returns a view into `text`, which must outlive it. The carriage return counts as blank because
// lines are split at the line feed alone, so a file with CRLF endings would otherwise keep it in
// its values.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The key of an entry without KConfig's flags ("key[$e]"); nothing for a key of a language
// ("key[de]").
std::optional<std::string_view> plainKey(std::string_view key) {
  key = trimmed(key);
  // Flags are peeled off from the end: "key[$e]" becomes "key", while "key[de][$e]" first loses
  // "[$e]" and is then rejected for "[de]". The text after '[' holds at least the closing bracket,
  // so front() has a character to read.
  while (key.ends_with(']')) {
    const auto open = key.rfind('[');
    if (open == std::string_view::npos || key.substr(open + 1).front() != '$') {
      return std::nullopt;
    }
    key = trimmed(key.substr(0, open));
  }
  return key;
}

// The entries of [Proxy Settings], the group header also with flags ("[Proxy Settings][$i]").
Keys proxyGroup(std::string_view text) {
  Keys keys;
  bool inGroup = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.starts_with('[')) {
      const auto close = line.find(']');
      // The group name ends at the first ']', which leaves flags after it out of the comparison.
      // Any other header, or one without ']', closes the group until a matching header opens it
      // again.
      inGroup = close != std::string_view::npos && line.substr(1, close - 1) == kGroup;
      continue;
    }
    const auto equals = line.find('=');
    if (!inGroup || line.starts_with('#') || equals == std::string_view::npos) {
      continue;
    }
    if (const auto key = plainKey(line.substr(0, equals))) {
      // The line is split at its first '=', so a PAC URL with '=' in its query stays whole. When a
      // key is repeated, the last entry wins.
      keys.insert_or_assign(std::string(*key), std::string(trimmed(line.substr(equals + 1))));
    }
  }
  return keys;
}

// A missing key and a key with an empty value look the same to callers. The map's std::less<> lets
// it search by view without building a string.
std::string valueOf(const Keys& keys, std::string_view key) {
  const auto found = keys.find(key);
  return found == keys.end() ? std::string() : found->second;
}

// A proxy as Plasma writes it, its port after a space, as the transfer library reads it.
std::string proxyOf(std::string value) {
  if (const auto space = value.find(' '); space != std::string::npos) {
    value[space] = ':';
  }
  return value;
}

// The casts to unsigned char matter: the <cctype> functions are undefined for negative values,
// which a non-ASCII byte can be where char is signed.
bool isVariableName(std::string_view name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front()))) {
    return false;
  }
  for (const char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
      return false;
    }
  }
  return true;
}

// The value of the variable that `name` names, or empty.
std::string variableNamed(const std::string& name, const EnvironmentVariable& variable) {
  const char* value = isVariableName(name) ? variable(name.c_str()) : nullptr;
  return value ? value : "";
}

DesktopProxySettings manual(const Keys& keys) {
  DesktopProxySettings settings{.mode = Mode::manual, .source = kManualSource};
  // At most one proxy is listed: socksProxy is looked at when httpsProxy is empty, not when
  // httpsProxy turns out to be unusable.
  if (auto https = valueOf(keys, "httpsProxy"); !https.empty()) {
    settings.proxies.push_back(proxyOf(std::move(https)));
  } else if (auto socks = valueOf(keys, "socksProxy"); !socks.empty()) {
    settings.proxies.push_back(proxyOf(std::move(socks)));
  }
  settings.exceptions = exceptionEntries(valueOf(keys, "NoProxyFor"));
  const auto reversed = valueOf(keys, "ReversedException");
  settings.exceptionsReversed = reversed == "true" || reversed == "1";
  return settings;
}

// Here the keys hold names of variables, so a URL left in httpsProxy fails isVariableName() and is
// passed over. An unset or empty variable also moves on to socksProxy. ReversedException is not
// consulted for this type.
DesktopProxySettings fromVariables(const Keys& keys, const EnvironmentVariable& variable) {
  DesktopProxySettings settings{.mode = Mode::manual};
  for (const char* key : {"httpsProxy", "socksProxy"}) {
    const auto name = valueOf(keys, key);
    if (auto proxy = variableNamed(name, variable); !proxy.empty()) {
      settings.proxies.push_back(std::move(proxy));
      settings.source = name;
      break;
    }
  }
  if (settings.proxies.empty()) {
    // Without a proxy from either variable the result is the same as for an unknown ProxyType, and
    // the exceptions are not read.
    return {};
  }
  settings.exceptions = exceptionEntries(variableNamed(valueOf(keys, "NoProxyFor"), variable));
  return settings;
}

}  // namespace

DesktopProxySettings plasmaProxySettings(std::string_view kioslaverc,
                                         const EnvironmentVariable& variable) {
  const auto keys = proxyGroup(kioslaverc);
  const auto type = valueOf(keys, "ProxyType");
  if (type == "1") {
    return manual(keys);
  }
  if (type == "2" || type == "3") {
    return {.mode = Mode::automatic,
            .pacURL = type == "2" ? valueOf(keys, "Proxy Config Script") : std::string(),
            .source = kAutomaticSource};
  }
  if (type == "4") {
    return fromVariables(keys, variable);
  }
  return {};
}

std::optional<std::string> readPlasmaProxyFile(const EnvironmentVariable& variable) {
  namespace fs = std::filesystem;
  try {
    fs::path folder;
    // An empty or relative XDG_CONFIG_HOME is treated like an unset one.
    if (const char* config = variable("XDG_CONFIG_HOME");
        config && fs::path(config).is_absolute()) {
      folder = config;
    } else {
      folder = platform::userHomeDirectory() / ".config";
    }
    return platform::readUsersOwnFile(folder / "kioslaverc", kFileLimit);
  } catch (const std::exception&) {
    // No settings of the user's own that can be read: as without any.
    return std::nullopt;
  }
}

}  // namespace varnello::download
