/*
 * Builds small fake file systems and checks which trust store findSystemTrustStore picks in each.
 * A case lists its items, layOut creates them under a new temporary root, and the result is
 * compared with paths given relative to that root. The table covers the preference for a folder
 * with hash-named entries, the order among bundle files, and entries that must not count.
 */
#include "download/system_trust_store.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace varnello {
namespace download {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// SystemTrustStore; a failed comparison then prints both paths by name.
void PrintTo(const SystemTrustStore& store, std::ostream* out) {
  *out << "{hashedFolder " << store.hashedFolder << ", bundleFile " << store.bundleFile << "}";
}

}  // namespace download
namespace {

namespace fs = std::filesystem;
using download::findSystemTrustStore;
using download::SystemTrustStore;

// One item under the fake root: a file (a bundle, or a certificate in a folder), a folder, or a
// symbolic link with its target.
struct Item {
  std::string path;
  // The default lets a case name a plain file by its path alone.
  enum { file, folder, link } kind = file;
  // Read for a link only. It is resolved from the link's own folder and need not exist, as with
  // Gone.pem.
  std::string target;
};

void layOut(const fs::path& root, const std::vector<Item>& items) {
  for (const auto& item : items) {
    const auto path = root / item.path;
    fs::create_directories(path.parent_path());
    switch (item.kind) {
      case Item::file:
        testing::writeFile(path, "-----BEGIN CERTIFICATE-----\n");
        break;
      case Item::folder:
        fs::create_directory(path);
        break;
      case Item::link:
        fs::create_symlink(item.target, path);
        break;
    }
  }
}

TEST(SystemTrustStore, AFolderWithHashLinksWinsOtherwiseTheFirstBundleFileInTheOrder) {
  const Item debianBundle{"etc/ssl/certs/ca-certificates.crt"};
  const Item debianAuthority{"etc/ssl/certs/Some_Root.pem"};
  const Item debianLink{"etc/ssl/certs/5ad8a5d6.0", Item::link, "Some_Root.pem"};
  const Item fedoraBundle{"etc/pki/tls/certs/ca-bundle.crt"};
  struct Case {
    const char* name;
    std::vector<Item> items;
    SystemTrustStore expected;
  };
  // A member left out of the expected store is an empty path, so the first case also checks that
  // the bundle inside the hashed folder is not reported. The look-alike names each miss the form
  // of eight lower-case hex digits, a dot and a number in one way, such as seven digits or a
  // further suffix. Where bundles compete, the expected one is listed last, so creation order
  // cannot explain the result.
  const Case cases[] = {
      {"a hashed folder with a bundle inside it, as on Debian",
       {debianBundle, debianAuthority, debianLink},
       {.hashedFolder = "etc/ssl/certs"}},
      {"the second hashed folder, over a bundle listed first",
       {debianBundle, {"etc/pki/tls/certs/0123abcd.1"}},
       {.hashedFolder = "etc/pki/tls/certs"}},
      {"a folder of certificates without hash names, and a bundle elsewhere, as on Fedora",
       {debianAuthority, fedoraBundle},
       {.bundleFile = "etc/pki/tls/certs/ca-bundle.crt"}},
      {"names that only look like hash links, and a link that leads nowhere",
       {{"etc/ssl/certs/5ad8a5d6.r0"},
        {"etc/ssl/certs/5ad8a5d.0"},
        {"etc/ssl/certs/5AD8A5D6.0"},
        {"etc/ssl/certs/5ad8a5d6."},
        {"etc/ssl/certs/5ad8a5d6.0.pem"},
        {"etc/ssl/certs/9ad8a5d6.0", Item::link, "Gone.pem"},
        {"etc/ssl/cert.pem"}},
       {.bundleFile = "etc/ssl/cert.pem"}},
      {"bundles are taken in their order",
       {{"etc/ssl/cert.pem"},
        {"etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"},
        {"etc/pki/tls/cacert.pem"},
        {"etc/ssl/ca-bundle.pem"}},
       {.bundleFile = "etc/ssl/ca-bundle.pem"}},
      {"a bundle reached through a link, as on Alpine",
       {{"etc/ssl/certs/ca-bundle.pem"},
        {"etc/ssl/cert.pem", Item::link, "certs/ca-bundle.pem"},
        {"etc/pki/tls/cacert.pem", Item::folder}},
       {.bundleFile = "etc/ssl/cert.pem"}},
      {"a folder where a bundle is looked for, and an empty hashed folder",
       {{"etc/ssl/certs", Item::folder}, {"etc/ssl/cert.pem", Item::folder}},
       {}},
      {"nothing at all", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TempDir root;
    layOut(root.path(), c.items);
    // An empty path stays empty: root / "" would give the root with a trailing separator, which
    // does not equal an empty path.
    const auto underRoot = [&](const fs::path& path) { return path.empty() ? path : root / path; };
    EXPECT_EQ(
        findSystemTrustStore(root.path()),
        (SystemTrustStore{underRoot(c.expected.hashedFolder), underRoot(c.expected.bundleFile)}));
  }
}

}  // namespace
}  // namespace varnello
