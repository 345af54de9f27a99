// A system's trust store laid out under a folder of the test's own, which a download is given as
// the root it looks for the store under (DownloadOptions::trustStoreRoot).
#pragma once

#include <filesystem>
#include <vector>

#include "download/test_certificates.h"

namespace varnello::testing {

// The forms the distributions keep their store in, each alone.
enum class StoreForm {
  bundleFile,    // one file of every authority, where Fedora keeps it
  hashedFolder,  // a folder of authorities under their subject hashes, where Debian keeps it
  none,          // neither
};

// Lays out under `root` a store of `form` that holds `authorities`. Throws on a file error.
void layOutTrustStore(const std::filesystem::path& root,
                      StoreForm form,
                      const std::vector<const TestAuthority*>& authorities);

}  // namespace varnello::testing
