#include "download/system_trust_store.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace varnello::download {
namespace {

namespace fs = std::filesystem;

// The places of the distributions' stores, relative to the root, as Go's crypto/x509 looks for
// them on Linux. Every one is the system's own, written by root alone, so what they hold is what
// the system trusts anyway; nothing another account can write is ever looked at.
constexpr std::array<std::string_view, 2> kHashedFolders = {
    "etc/ssl/certs",      // Debian, Ubuntu, Gentoo, Arch, openSUSE, Alpine
    "etc/pki/tls/certs",  // Fedora, RHEL
};
constexpr std::array<std::string_view, 6> kBundleFiles = {
    "etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Gentoo, Arch
    "etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL 6
    "etc/ssl/ca-bundle.pem",                             // openSUSE
    "etc/pki/tls/cacert.pem",                            // OpenELEC
    "etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // CentOS, RHEL 7
    "etc/ssl/cert.pem",                                  // Alpine
};

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The name under which OpenSSL looks a certificate up in a hashed folder: eight lower-case hex
// digits of its subject hash, a dot and a number ("5ad8a5d6.0"; a revocation list's "….r0" is
// none).
bool isHashName(std::string_view name) {
  constexpr std::size_t kHashDigits = 8;
  if (name.size() < kHashDigits + 2 || name[kHashDigits] != '.') {
    return false;
  }
  const auto hash = name.substr(0, kHashDigits);
  const auto number = name.substr(kHashDigits + 1);
  return std::all_of(hash.begin(), hash.end(), isHexDigit) &&
         std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `folder` holds a certificate under a hash name (a link that leads nowhere is none). The
// first one found is enough.
bool hasHashLinks(const fs::path& folder) {
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    std::error_code ignored;
    if (isHashName(entry->path().filename().native()) &&
        fs::is_regular_file(entry->path(), ignored)) {
      return true;
    }
  }
  return false;
}

bool isReadableFile(const fs::path& file) {
  std::error_code ignored;
  return fs::is_regular_file(file, ignored) && ::access(file.c_str(), R_OK) == 0;
}

}  // namespace

// A hashed folder wins over every bundle file, one listed first included. The TLS library reads
// such a folder one certificate at a time, as a chain needs it, while it parses a bundle whole
// (some 150 authorities) before it sends the first handshake message: a stretch of tens of
// milliseconds in which a cancelled transfer cannot end. Where a distribution has both, the tool
// that writes its bundle (update-ca-certificates, update-ca-trust, c_rehash) writes the links
// too, so both hold the same authorities. Never both: the library would then parse the bundle
// anyway. A folder without hash links (Fedora's etc/pki/tls/certs holds only bundles) gives the
// library nothing, so the first bundle file is taken instead.
SystemTrustStore findSystemTrustStore(const fs::path& root) {
  for (const auto folder : kHashedFolders) {
    if (auto path = root / folder; hasHashLinks(path)) {
      return {.hashedFolder = std::move(path)};
    }
  }
  for (const auto file : kBundleFiles) {
    if (auto path = root / file; isReadableFile(path)) {
      return {.bundleFile = std::move(path)};
    }
  }
  return {};
}

}  // namespace varnello::download
