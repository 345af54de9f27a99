#include <utility>

#include "manifest/bootstrap_failure.h"
#include "manifest/hex_text.h"
#include "platform/file_manager.h"
#include "verify/bootstrap_verification.h"
#include "verify/package_signature.h"

namespace varnello {

void BootstrapVerification::verify(const std::filesystem::path& package,
                                   const BootstrapManifest& manifest,
                                   const platform::HostEnvironment& host,
                                   std::stop_token stop,
                                   const ChunkHook& onChunk,
                                   FileDigest digest) {
  manifest.validate();
  // The size decides before a byte is read, so a file of the wrong size is never hashed.
  if (platform::FileManager::attributesOfItem(package).size != manifest.payloadBytes) {
    fail(BootstrapFailure::size);
  }
  if (digest(package, stop, onChunk) != asciiLowercased(manifest.payloadSHA256)) {
    fail(BootstrapFailure::checksum);
  }
  checkPackageSignature(host.packageUtility, package, std::move(stop));
}

}  // namespace varnello
