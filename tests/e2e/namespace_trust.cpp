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
#include "support/files.h"

namespace varnello::e2e {
namespace {

// Where the system's trust store lives (libcurl's default certificate file on Debian).
constexpr const char* kSystemTrustStore = "/etc/ssl/certs/ca-certificates.crt";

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
    anchors += testing::readFile(root);
  }
  const auto anchorFile = scratch / "trust-anchors.pem";
  testing::writeFile(anchorFile, anchors);
  bindOver(anchorFile, std::filesystem::path(tools::kToolTrustAnchors));

  if (!build::kDownloadCertificateAuthorities.empty()) {
    bindOver(serverAuthority, std::filesystem::path(build::kDownloadCertificateAuthorities));
  } else {
    const auto store = scratch / "trust-store.pem";
    testing::writeFile(
        store, testing::readFile(kSystemTrustStore) + "\n" + testing::readFile(serverAuthority));
    bindOver(store, kSystemTrustStore);
  }
}

}  // namespace varnello::e2e
