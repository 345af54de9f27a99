/*
 * Loads certificates and a private key from PEM into owning handles and checks that the key
 * belongs to the leaf. Files and in-memory text both go through a BIO into readAll, which collects
 * certificates until a read fails and lets reachedEndCleanly tell the end of input from a parse
 * error. loadSigningIdentity builds on this and returns an identity only after the key check has
 * passed.
 */
#include "signing/signing_identity.h"

#include <new>
#include <string>

#include <openssl/err.h>
#include <openssl/pem.h>

#include "signing/signing_error.h"

namespace varnello::signing {
namespace {

BioHandle openForReading(const std::filesystem::path& path) {
  BioHandle bio(BIO_new_file(path.c_str(), "rb"));
  if (!bio) {
    throwSigningError(SigningError::fileUnreadable, "cannot read " + path.string());
  }
  return bio;
}

// PEM readers stop with "no start line" at the end of the file; any other queued error means that
// something in the file did not parse.
bool reachedEndCleanly() {
  // The failing read queues its error last, so that one decides. On false the queue stays filled
  // for throwSigningError to quote.
  const unsigned long error = ERR_peek_last_error();
  if (error == 0 ||
      (ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE)) {
    ERR_clear_error();
    return true;
  }
  return false;
}

}  // namespace

namespace {

std::vector<X509Handle> readAll(BIO* bio, const std::string& source) {
  std::vector<X509Handle> certificates;
  // An older error left in the queue would be quoted as the cause, because openSslReason takes the
  // first.
  ERR_clear_error();
  // With two certificates, the third read returns null and ends the loop. PEM blocks of other
  // types are skipped.
  while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    certificates.emplace_back(certificate);
  }
  if (!reachedEndCleanly()) {
    throwSigningError(SigningError::malformedCertificate, "malformed certificate in " + source);
  }
  return certificates;
}

}  // namespace

std::vector<X509Handle> readCertificates(const std::filesystem::path& path) {
  return readAll(openForReading(path).get(), path.string());
}

std::vector<X509Handle> readCertificatesFromText(std::string_view pem, const std::string& source) {
  // The BIO reads `pem` in place without a copy, and the explicit length makes a terminating null
  // unnecessary.
  const BioHandle bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) {
    throw std::bad_alloc();
  }
  return readAll(bio.get(), source);
}

SigningIdentity loadSigningIdentity(const std::filesystem::path& certificatePem,
                                    const std::filesystem::path& keyPem,
                                    const std::filesystem::path& chainPem) {
  auto leaves = readCertificates(certificatePem);
  if (leaves.empty()) {
    throwSigningError(SigningError::malformedCertificate,
                      "no certificate in " + certificatePem.string());
  }
  SigningIdentity identity;
  // Further certificates in this file are dropped; the chain comes from `chainPem` alone.
  identity.certificate = std::move(leaves.front());
  const auto keyBio = openForReading(keyPem);
  // A null passphrase callback with no user data makes an encrypted key fail instead of
  // prompting on the terminal.
  identity.privateKey.reset(PEM_read_bio_PrivateKey(
      keyBio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
  if (!identity.privateKey) {
    throwSigningError(SigningError::malformedKey, "no usable private key in " + keyPem.string());
  }
  if (X509_check_private_key(identity.certificate.get(), identity.privateKey.get()) != 1) {
    throwSigningError(SigningError::keyMismatch,
                      keyPem.string() + " is not the key of " + certificatePem.string());
  }
  if (!chainPem.empty()) {
    identity.chain = readCertificates(chainPem);
  }
  return identity;
}

}  // namespace varnello::signing
