// Where the system keeps the certificate authorities it trusts, and in which of the two forms
// the TLS library reads them.
#pragma once

#include <filesystem>

namespace varnello::download {

// At most one of the two is set; neither when none of the places looked in holds a store.
struct SystemTrustStore {
  // A folder of certificates named by their subject hash ("5ad8a5d6.0"), which the TLS library
  // reads one at a time as a chain needs them.
  std::filesystem::path hashedFolder;
  // A file of all the certificates, which the TLS library reads whole before the handshake.
  std::filesystem::path bundleFile;

  bool operator==(const SystemTrustStore&) const = default;
};

// Looks for the store where the common Linux distributions keep it, under `root` ("/" for the
// system's own; a test gives a folder laid out as one): the first of the folders etc/ssl/certs
// and etc/pki/tls/certs that holds a certificate under a hash name, otherwise the first of the
// bundle files etc/ssl/certs/ca-certificates.crt, etc/pki/tls/certs/ca-bundle.crt,
// etc/ssl/ca-bundle.pem, etc/pki/tls/cacert.pem, etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem
// and etc/ssl/cert.pem that is a regular file this process may read. A place that is missing or
// cannot be read is passed over. Reads folders, so it blocks briefly: never on the main thread.
SystemTrustStore findSystemTrustStore(const std::filesystem::path& root);

}  // namespace varnello::download
