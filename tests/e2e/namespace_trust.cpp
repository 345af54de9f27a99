#include "e2e/namespace_trust.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/mount.h>

#include "support/files.h"

namespace varnello::e2e {
namespace {

// The system's trust store in both of its forms: the hashed certificate folder, which the
// download takes where it holds hash links, and the bundle file inside it, which it takes where
// the folder holds none. The authority is added to both.
constexpr const char* kSystemCertificateFolder = "/etc/ssl/certs";
constexpr const char* kSystemBundleFile = "ca-certificates.crt";

// The name OpenSSL looks the authority in `pem` up by in a hashed folder: its subject hash.
std::string hashedName(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> certificate(
      bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, &X509_free);
  if (!certificate) {
    throw std::runtime_error("the server's authority is no PEM certificate");
  }
  char name[16];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(certificate.get()));
  return name;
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

// A copy of the system's certificate folder with `authority` added, mounted over the original.
void extendSystemStore(const std::filesystem::path& authority,
                       const std::filesystem::path& scratch) {
  const auto original = std::filesystem::canonical(kSystemCertificateFolder);
  const auto copy = scratch / "system-certificates";
  std::filesystem::remove_all(copy);
  // Links stay links: they point into the certificate packages or at names in the same folder.
  std::filesystem::copy(original, copy, std::filesystem::copy_options::copy_symlinks);
  const auto pem = testing::readFile(authority);
  testing::writeFile(copy / "varnello-test-server.pem", pem);
  std::filesystem::remove(copy / hashedName(pem));
  std::filesystem::create_symlink("varnello-test-server.pem", copy / hashedName(pem));
  if (std::filesystem::exists(original / kSystemBundleFile)) {
    testing::writeFile(copy / kSystemBundleFile,
                       testing::readFile(original / kSystemBundleFile) + "\n" + pem);
  }
  bindOver(copy, original);
}

}  // namespace

void trustInThisNamespace(const std::filesystem::path& serverAuthority,
                          const std::filesystem::path& scratch) {
  extendSystemStore(serverAuthority, scratch);
}

}  // namespace varnello::e2e
