/*
 * Creates the folders of both store forms under a root and fills the one that `form` selects: a
 * single file of concatenated PEM certificates, or a folder of PEM files with hash-named links.
 * With StoreForm::none both folders stay empty.
 */
#include "download/trust_store_layout.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

namespace varnello::testing {

void layOutTrustStore(const std::filesystem::path& root,
                      StoreForm form,
                      const std::vector<const TestAuthority*>& authorities) {
  namespace fs = std::filesystem;
  // Both places exist in every form; only one holds authorities.
  const auto folder = root / "etc/ssl/certs";
  const auto bundle = root / "etc/pki/tls/certs/ca-bundle.crt";
  fs::create_directories(folder);
  fs::create_directories(bundle.parent_path());
  if (form == StoreForm::bundleFile) {
    std::ofstream file(bundle);
    for (const auto* authority : authorities) {
      file << authority->certificatePEM();
    }
    // Writes are buffered, so an error may show only at the flush; a failed open is caught here
    // too.
    if (!file.flush()) {
      throw std::runtime_error("cannot write " + bundle.string());
    }
  }
  if (form == StoreForm::hashedFolder) {
    // Authorities of one subject share its hash, told apart by the number after it.
    std::map<unsigned long, int> sameHash;
    for (std::size_t index = 0; index < authorities.size(); ++index) {
      const auto file = folder / ("Test_Authority_" + std::to_string(index) + ".pem");
      authorities[index]->writeCertificate(file);
      const auto hash = authorities[index]->subjectHash();
      char name[32];
      // Two authorities with the hash 5ad8a5d6 get the links 5ad8a5d6.0 and 5ad8a5d6.1.
      std::snprintf(name, sizeof name, "%08lx.%d", hash, sameHash[hash]++);
      // The target is a bare file name, so the link resolves within its own folder.
      fs::create_symlink(file.filename(), folder / name);
    }
  }
}

}  // namespace varnello::testing
