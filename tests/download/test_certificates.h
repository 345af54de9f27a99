// Certificates for a loopback HTTPS server, made in the test process: a certificate authority of
// the test's own and server certificates that it signs.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace varnello::testing {

struct X509Free {
  void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
using Certificate = std::unique_ptr<X509, X509Free>;
using PrivateKey = std::unique_ptr<EVP_PKEY, KeyFree>;

// A server's certificate with its private key.
struct ServerIdentity {
  Certificate certificate;
  PrivateKey key;
};

class TestAuthority {
 public:
  // A new authority with a fresh key and a self-signed certificate. Throws std::runtime_error.
  TestAuthority();

  // Writes the authority's certificate as PEM to `path`.
  void writeCertificate(const std::filesystem::path& path) const;

  // The authority's certificate as PEM.
  std::string certificatePEM() const;

  // The hash of its subject's name, by which OpenSSL looks it up in a hashed certificate folder.
  unsigned long subjectHash() const;

  // A server certificate signed by this authority, valid for `subjectAltName` in OpenSSL's
  // notation ("IP:127.0.0.1", "DNS:elsewhere.example").
  ServerIdentity issue(const std::string& subjectAltName) const;

 private:
  PrivateKey key_;
  Certificate certificate_;
};

}  // namespace varnello::testing
