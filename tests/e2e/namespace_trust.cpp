#include "e2e/namespace_trust.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <sys/mount.h>

#include "build_identity.h"
#include "signing/tool_configuration.h"

namespace varnello::e2e {
namespace {

// Where the system's trust store lives (libcurl's default certificate file on Debian).
constexpr const char* kSystemTrustStore = "/etc/ssl/certs/ca-certificates.crt";

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void bindOver(const std::filesystem::path& file, const std::filesystem::path& target) {
  if (!std::filesystem::exists(target)) {
    throw std::runtime_error(target.string() + " does not exist, so it cannot be replaced");
  }
  if (::mount(file.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    throw std::runtime_error("mount " + file.string() + " on " + target.string() + ": " +
                             std::strerror(errno));
  }
}

}  // namespace

void trustInThisNamespace(const std::vector<std::filesystem::path>& roots,
                          const std::filesystem::path& serverAuthority,
                          const std::filesystem::path& scratch) {
  std::string anchors;
  for (const auto& root : roots) {
    anchors += contents(root);
  }
  const auto anchorFile = scratch / "trust-anchors.pem";
  std::ofstream(anchorFile, std::ios::binary | std::ios::trunc) << anchors;
  bindOver(anchorFile, std::filesystem::path(tools::kToolTrustAnchors));

  if (!build::kDownloadCertificateAuthorities.empty()) {
    bindOver(serverAuthority, std::filesystem::path(build::kDownloadCertificateAuthorities));
  } else {
    const auto store = scratch / "trust-store.pem";
    std::ofstream(store, std::ios::binary | std::ios::trunc) << contents(kSystemTrustStore) << "\n"
                                                             << contents(serverAuthority);
    bindOver(store, kSystemTrustStore);
  }
}

}  // namespace varnello::e2e
