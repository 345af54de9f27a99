/*
 * Builds a small certificate hierarchy in memory and stores it as PEM files: a self-signed root
 * and two leaves it signs. A certificate takes shape in a fixed order: key, newCertificate, names,
 * extensions and last the signature, which covers everything set before it. createTestIdentity
 * checks the target names, issues all three certificates and only then writes, so a failure while
 * issuing leaves no files. It writes through writeNewPem, which refuses an existing name, while
 * writeCertificatePem and writePrivateKeyPem go through writePem, which replaces it.
 */
#include "signing/test_identity.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include "cli/diagnosis.h"
#include "signing/signing_error.h"

namespace varnello::signing {
namespace {

namespace fs = std::filesystem;

constexpr long kOneDay = 24L * 60 * 60;
// 3653 days are ten years of 365 days plus three leap days: 315,619,200 seconds, which fits a
// 32-bit long.
constexpr long kTenYears = 3653L * kOneDay;

// The caller does the comparison because OpenSSL spells success differently: 1, a non-null pointer
// or, for X509_sign, a positive signature size.
void require(bool done, const char* what) {
  if (!done) {
    throwSigningError(SigningError::cryptoFailure, what);
  }
}

EvpPkeyHandle newKey() {
  EvpPkeyHandle key(EVP_EC_gen("P-256"));
  require(key != nullptr, "cannot generate a P-256 key");
  return key;
}

void addNameEntry(X509_NAME* name, const char* field, std::string_view value) {
  if (value.empty()) {
    return;
  }
  // The length is passed because a string_view need not be null-terminated; -1 and 0 append the
  // entry as a component of its own.
  require(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(value.data()),
                                     static_cast<int>(value.size()), -1, 0) == 1,
          "cannot build a certificate name");
}

// A certificate with a random serial, the validity of every test certificate and `key`'s public
// half, not yet signed.
X509Handle newCertificate(EVP_PKEY* key) {
  X509Handle certificate(X509_new());
  require(certificate != nullptr, "cannot create a certificate");
  unsigned char serial[16];
  require(RAND_bytes(serial, sizeof serial) == 1, "cannot draw a serial number");
  // With the top bit cleared, 0xff becomes 0x7f and the serial encodes in at most 16 bytes; a set
  // bit would need a leading zero byte.
  serial[0] &= 0x7f;  // positive
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  require(number != nullptr, "cannot build a serial number");
  // Fills the serial already inside the certificate and returns that same object, which the
  // certificate owns, so it is not freed here. `number` is only the source and is released before
  // the check can throw.
  ASN1_INTEGER* asn1Serial = BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
  BN_free(number);
  require(asn1Serial != nullptr, "cannot set a serial number");
  // Starting a day back lets a machine with a slightly slow clock accept the certificate at once.
  // The public key has to be in place by now because addExtension later hashes it for the key
  // identifier.
  require(X509_set_version(certificate.get(), X509_VERSION_3) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -kOneDay) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kTenYears) != nullptr &&
              X509_set_pubkey(certificate.get(), key) == 1,
          "cannot fill a certificate");
  return certificate;
}

// Builds the extension from OpenSSL's textual syntax. The context supplies what the text refers
// to: "hash" is computed from `certificate`'s public key, and "keyid" is copied from `issuer`,
// which must therefore carry its own subject key identifier already. A root passes itself as
// issuer.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  require(extension != nullptr, "cannot build a certificate extension");
  // X509_add_ext stores a copy, so this one is freed whether or not it was added, and the result
  // is kept for the check afterwards.
  const int added = X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
  require(added == 1, "cannot add a certificate extension");
}

// A non-critical extension under `dottedOid` whose value is an ASN.1 NULL, as marker
// extensions are.
void addMarker(X509* certificate, const std::string& dottedOid) {
  Asn1ObjectHandle object(OBJ_txt2obj(dottedOid.c_str(), 1));
  require(object != nullptr, "malformed marker OID");
  static constexpr unsigned char kNull[] = {0x05, 0x00};
  ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
  require(value != nullptr && ASN1_OCTET_STRING_set(value, kNull, sizeof kNull) == 1,
          "cannot build a marker value");
  X509_EXTENSION* extension = X509_EXTENSION_create_by_OBJ(nullptr, object.get(), 0, value);
  ASN1_OCTET_STRING_free(value);
  require(extension != nullptr, "cannot build a marker extension");
  const int added = X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
  require(added == 1, "cannot add a marker extension");
}

// `err` is taken by value before any string work can change errno. The system error is thrown and
// caught only so that throw_with_nested finds a current exception to attach; a handler reaches it
// with std::rethrow_if_nested.
[[noreturn]] void throwUnwritable(const fs::path& path, int err) {
  try {
    throw std::system_error(err, std::generic_category());
  } catch (...) {
    std::throw_with_nested(
        cli::ToolError(SigningError::fileUnwritable, "cannot write " + path.string()));
  }
}

// Writes through PEM `write` into a file created at `path` with `mode`, which must not exist; a
// link planted at the name is never written through.
template <typename Write>
void writeNewPem(const fs::path& path, mode_t mode, Write write) {
  // O_EXCL makes creation fail with EEXIST when anything has the name, even a dangling link. The
  // mode applies from the moment of creation, less the umask, so a 0600 key does not start out
  // readable by others.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    throwUnwritable(path, errno);
  }
  // BIO_CLOSE hands the descriptor to the BIO, which closes it when the handle goes; without a BIO
  // it has to be closed by hand.
  BioHandle bio(BIO_new_fd(fd, BIO_CLOSE));
  if (!bio) {
    ::close(fd);
    throwSigningError(SigningError::cryptoFailure, "cannot write " + path.string());
  }
  if (write(bio.get()) != 1 || BIO_flush(bio.get()) != 1) {
    throwSigningError(SigningError::fileUnwritable, "cannot write " + path.string());
  }
}

// As writeNewPem, but an existing file is removed first, so a link planted at the name is
// replaced rather than written through.
template <typename Write>
void writePem(const fs::path& path, mode_t mode, Write write) {
  // A missing file is fine, as nothing needs removing. Should another file take the name before
  // the open, writeNewPem fails with EEXIST rather than overwriting it.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    throwUnwritable(path, errno);
  }
  writeNewPem(path, mode, write);
}

// createTestIdentity tests these names before it writes, so a file added to its writes belongs
// here too; otherwise a clash would surface halfway, with some files already written.
constexpr std::string_view kIdentityFiles[] = {
    kRootKeyFile,
    kApplicationKeyFile,
    kInstallerKeyFile,
    kApplicationCertificateFile,
    kInstallerCertificateFile,
    kChainFile,
    kRootCertificateFile,
};

}  // namespace

std::string applicationCommonName(std::string_view organisation, std::string_view team) {
  return "Developer ID Application: " + std::string(organisation) + " (" + std::string(team) + ")";
}

std::string installerCommonName(std::string_view organisation, std::string_view team) {
  return "Developer ID Installer: " + std::string(organisation) + " (" + std::string(team) + ")";
}

IssuedCertificate makeRootCertificate(std::string_view commonName) {
  IssuedCertificate root{.certificate = nullptr, .privateKey = newKey()};
  root.certificate = newCertificate(root.privateKey.get());
  X509* certificate = root.certificate.get();
  X509_NAME* name = X509_get_subject_name(certificate);
  addNameEntry(name, "CN", commonName);
  // Issuer and subject are the same name, as a self-signed certificate needs.
  require(X509_set_issuer_name(certificate, name) == 1, "cannot set the issuer");
  addExtension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(certificate, certificate, NID_subject_key_identifier, "hash");
  require(X509_sign(certificate, root.privateKey.get(), EVP_sha256()) > 0,
          "cannot sign the root certificate");
  return root;
}

IssuedCertificate issueLeafCertificate(const IssuedCertificate& issuer,
                                       const LeafRequest& request) {
  IssuedCertificate leaf{.certificate = nullptr, .privateKey = newKey()};
  leaf.certificate = newCertificate(leaf.privateKey.get());
  X509* certificate = leaf.certificate.get();
  X509_NAME* name = X509_get_subject_name(certificate);
  addNameEntry(name, "CN", request.commonName);
  addNameEntry(name, "OU", request.organisationalUnit);
  addNameEntry(name, "O", request.organisation);
  // Verifiers look the issuer up by name, so this must be the exact subject of `issuer`.
  require(X509_set_issuer_name(certificate, X509_get_subject_name(issuer.certificate.get())) == 1,
          "cannot set the issuer");
  addExtension(certificate, issuer.certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(certificate, issuer.certificate.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(certificate, issuer.certificate.get(), NID_ext_key_usage, "codeSigning");
  addExtension(certificate, issuer.certificate.get(), NID_subject_key_identifier, "hash");
  addExtension(certificate, issuer.certificate.get(), NID_authority_key_identifier, "keyid");
  if (request.markerOid) {
    addMarker(certificate, *request.markerOid);
  }
  require(X509_sign(certificate, issuer.privateKey.get(), EVP_sha256()) > 0,
          "cannot sign a leaf certificate");
  return leaf;
}

void createTestIdentity(const fs::path& folder,
                        std::string_view team,
                        std::string_view organisation) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    throwUnwritable(folder, error.value());
  }
  // A replaced root takes away the update path of every copy installed under the old one.
  for (const auto name : kIdentityFiles) {
    // symlink_status does not follow links, so a dangling link counts as existing; status would
    // report it as not found.
    if (fs::symlink_status(folder / name).type() != fs::file_type::not_found) {
      throwSigningError(SigningError::identityExists,
                        (folder / name).string() + " exists: a test identity is never replaced");
    }
  }
  // The team is named by the leaves alone: a package report lists the whole chain, and a root
  // that named a team would lend that team's name to a leaf of another team.
  const auto root = makeRootCertificate(std::string(organisation) + " Test Root");
  const auto application =
      issueLeafCertificate(root, {.commonName = applicationCommonName(organisation, team),
                                  .organisationalUnit = std::string(team),
                                  .organisation = std::string(organisation),
                                  .markerOid = std::string(kApplicationMarkerOid)});
  const auto installer =
      issueLeafCertificate(root, {.commonName = installerCommonName(organisation, team),
                                  .organisationalUnit = std::string(team),
                                  .organisation = std::string(organisation),
                                  .markerOid = std::string(kInstallerMarkerOid)});
  const auto writeKey = [&](std::string_view name, EVP_PKEY* key) {
    writeNewPem(folder / name, 0600, [&](BIO* bio) {
      // The null cipher leaves the key unencrypted, the form loadSigningIdentity needs, as its
      // passphrase callback supplies none.
      return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    });
  };
  const auto writeCertificate = [&](std::string_view name, X509* certificate) {
    writeNewPem(folder / name, 0644,
                [&](BIO* bio) { return PEM_write_bio_X509(bio, certificate); });
  };
  // A failure at the fourth write leaves the three keys behind, and the next call for this folder
  // then ends in identityExists until they are removed.
  writeKey(kRootKeyFile, root.privateKey.get());
  writeKey(kApplicationKeyFile, application.privateKey.get());
  writeKey(kInstallerKeyFile, installer.privateKey.get());
  writeCertificate(kApplicationCertificateFile, application.certificate.get());
  writeCertificate(kInstallerCertificateFile, installer.certificate.get());
  writeCertificate(kChainFile, root.certificate.get());
  writeCertificate(kRootCertificateFile, root.certificate.get());
}

SigningIdentity loadApplicationIdentity(const fs::path& folder) {
  return loadSigningIdentity(folder / kApplicationCertificateFile, folder / kApplicationKeyFile,
                             folder / kChainFile);
}

SigningIdentity loadInstallerIdentity(const fs::path& folder) {
  return loadSigningIdentity(folder / kInstallerCertificateFile, folder / kInstallerKeyFile,
                             folder / kChainFile);
}

void writeCertificatePem(const fs::path& path, X509* certificate) {
  writePem(path, 0644, [&](BIO* bio) { return PEM_write_bio_X509(bio, certificate); });
}

void writePrivateKeyPem(const fs::path& path, EVP_PKEY* key) {
  writePem(path, 0600, [&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
}

}  // namespace varnello::signing
