/*
 * Signs and checks detached CMS signatures, feeding OpenSSL through a BIO backed by a callback, so
 * content is read in pieces rather than held whole. An exception from the callback is parked in a
 * SourceState and rethrown once OpenSSL has returned. A check parses the DER, finds the one signer
 * among the embedded certificates, verifies the content and then validates the chain against the
 * anchors; the first stage that fails settles the status. The overloads taking text wrap it as a
 * ContentSource and join the same path.
 */
#include "signing/cms_signature.h"

#include <algorithm>
#include <exception>
#include <limits>

#include <openssl/err.h>
#include <openssl/pem.h>

#include "signing/signing_error.h"

namespace varnello::signing {
namespace {

// Longest chain followed from the leaf through embedded certificates; anything longer is not a
// chain anyone issued on purpose.
constexpr std::size_t kMaxChainLength = 16;

// A read-only BIO that draws its bytes from a ContentSource. The source may throw; the exception
// is kept and the read reports failure, so it never crosses OpenSSL's C frames.
struct SourceState {
  // Borrowed from the caller, so it must stay alive until the last read.
  const ContentSource* source;
  std::exception_ptr failure;
};

int readFromSource(BIO* bio, char* buffer, std::size_t size, std::size_t* done) {
  auto* state = static_cast<SourceState*>(BIO_get_data(bio));
  *done = 0;
  // After one throw the source is not called again, even if OpenSSL reads once more.
  if (state->failure) {
    return 0;
  }
  try {
    *done = (*state->source)(buffer, size);
  } catch (...) {
    state->failure = std::current_exception();
    return 0;
  }
  // The end of the content and a failure both return 0 here; callers tell them apart by
  // state.failure.
  return *done > 0 ? 1 : 0;
}

long controlSource(BIO* /*bio*/, int command, long /*number*/, void* /*pointer*/) {
  // Nothing is buffered for writing, so a flush succeeds. Other requests, such as a rewind, get 0:
  // the content is a single forward pass.
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

const BIO_METHOD* sourceMethod() {
  // Built once and shared by all content BIOs, so it holds nothing about one call; that lives in
  // the SourceState attached to each BIO.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* created = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "content");
    if (created) {
      BIO_meth_set_read_ex(created, readFromSource);
      BIO_meth_set_ctrl(created, controlSource);
      BIO_meth_set_create(created, [](BIO* bio) {
        // OpenSSL refuses to read from a BIO that is not marked initialised.
        BIO_set_init(bio, 1);
        return 1;
      });
    }
    return created;
  }();
  return method;
}

// A BIO over `source` that lives no longer than `state`.
BioHandle sourceBio(SourceState& state) {
  const BIO_METHOD* method = sourceMethod();
  BioHandle bio(method ? BIO_new(method) : nullptr);
  if (!bio) {
    throw std::bad_alloc();
  }
  BIO_set_data(bio.get(), &state);
  return bio;
}

ContentSource sourceOf(std::string_view content) {
  // Holds a view, not a copy, so the bytes must outlive the closure. Reading uses it up: 10 bytes
  // asked for in fours give 4, 4, 2 and then 0.
  return [content](char* buffer, std::size_t size) mutable {
    const std::size_t n = std::min(size, content.size());
    std::copy_n(content.data(), n, buffer);
    content.remove_prefix(n);
    return n;
  };
}

std::string nameEntry(const X509_NAME* name, int nid) {
  // Starting at -1 includes the first entry in the search; when a subject repeats an attribute,
  // the first one counts.
  const int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) {
    return {};
  }
  unsigned char* text = nullptr;
  const int length =
      ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
  if (length < 0) {
    return {};
  }
  // Built by length, so a zero byte inside the name does not cut it short.
  std::string result(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
  OPENSSL_free(text);
  return result;
}

CertificateSummary summarise(X509* certificate) {
  CertificateSummary summary;
  const X509_NAME* subject = X509_get_subject_name(certificate);
  summary.commonName = nameEntry(subject, NID_commonName);
  summary.organisationalUnit = nameEntry(subject, NID_organizationalUnitName);
  summary.organisation = nameEntry(subject, NID_organizationName);
  unsigned int length = 0;
  if (X509_digest(certificate, EVP_sha256(), summary.sha256Fingerprint.data(), &length) != 1 ||
      length != summary.sha256Fingerprint.size()) {
    throw std::bad_alloc();
  }
  for (int i = 0; i < X509_get_ext_count(certificate); ++i) {
    const ASN1_OBJECT* object = X509_EXTENSION_get_object(X509_get_ext(certificate, i));
    char dotted[128];
    // The final 1 asks for dotted digits even where OpenSSL knows a name, which carriesExtension
    // relies on. The result is the full length needed, so an OID of 130 characters returns 130 and
    // is left out rather than stored truncated.
    const int written = OBJ_obj2txt(dotted, sizeof dotted, object, 1);
    if (written > 0 && static_cast<std::size_t>(written) < sizeof dotted) {
      summary.extensionOids.emplace_back(dotted, static_cast<std::size_t>(written));
    }
  }
  return summary;
}

// The leaf and then, one issuer at a time, the embedded certificates that issued the previous
// one, until a self-issued certificate or none is found.
std::vector<CertificateSummary> embeddedPath(X509* leaf, STACK_OF(X509) * embedded) {
  std::vector<CertificateSummary> chain{summarise(leaf)};
  X509* current = leaf;
  // The leaf counts towards the limit. Two certificates that issued each other never reach a
  // self-issued one, so the walk ends at 16 entries.
  while (chain.size() < kMaxChainLength && X509_check_issued(current, current) != X509_V_OK) {
    X509* issuer = nullptr;
    for (int i = 0; i < sk_X509_num(embedded) && !issuer; ++i) {
      X509* candidate = sk_X509_value(embedded, i);
      // X509_check_issued compares names and key identifiers without verifying a signature, so
      // this path only describes the signer; trust is decided by X509_verify_cert in check.
      if (X509_cmp(candidate, current) != 0 && X509_check_issued(candidate, current) == X509_V_OK) {
        issuer = candidate;
      }
    }
    if (!issuer) {
      break;
    }
    chain.push_back(summarise(issuer));
    current = issuer;
  }
  return chain;
}

X509StoreHandle anchorStore(const TrustAnchors& trustAnchors) {
  X509StoreHandle store(X509_STORE_new());
  if (!store) {
    throw std::bad_alloc();
  }
  try {
    for (const auto& anchor : trustAnchors.certificates()) {
      // The store takes its own reference, so the handles can free theirs when the loop ends.
      X509_STORE_add_cert(store.get(), anchor.get());
    }
  } catch (const std::system_error&) {
    // An anchor file that cannot be read or parsed trusts nothing; a half-read one keeps only the
    // certificates before the fault, which is why the store is rebuilt empty.
    store.reset(X509_STORE_new());
    if (!store) {
      throw std::bad_alloc();
    }
  }
  return store;
}

// The signer among the embedded certificates, or none.
X509* embeddedSigner(CMS_ContentInfo* cms, STACK_OF(X509) * embedded) {
  // Index 0 is enough because check has already insisted on exactly one signer.
  CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
  for (int i = 0; i < sk_X509_num(embedded); ++i) {
    if (CMS_SignerInfo_cert_cmp(signer, sk_X509_value(embedded, i)) == 0) {
      return sk_X509_value(embedded, i);
    }
  }
  return nullptr;
}

SignatureCheck check(const ContentSource& content,
                     std::string_view signatureDer,
                     const TrustAnchors& trustAnchors) {
  if (signatureDer.empty()) {
    return {.status = SignatureStatus::missing, .chain = {}};
  }
  SignatureCheck broken{.status = SignatureStatus::broken, .chain = {}};
  if (signatureDer.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return broken;
  }
  const auto* der = reinterpret_cast<const unsigned char*>(signatureDer.data());
  CmsHandle cms(d2i_CMS_ContentInfo(nullptr, &der, static_cast<long>(signatureDer.size())));
  // Parsing moves der past what it consumed, so it must land exactly on the end: a 100-byte
  // structure followed by one stray byte stops at 100, not 101, and is broken.
  if (!cms ||
      der != reinterpret_cast<const unsigned char*>(signatureDer.data()) + signatureDer.size() ||
      OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || !CMS_is_detached(cms.get()) ||
      sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1) {
    return broken;
  }
  // Holds its own references to the certificates and is null when none are embedded. The signer
  // below is borrowed from it, so it must outlive the chain validation.
  const X509StackHandle embedded(CMS_get1_certs(cms.get()));
  X509* signer = embedded ? embeddedSigner(cms.get(), embedded.get()) : nullptr;
  if (!signer) {
    return broken;
  }
  // Filled in before the content is verified, so a signature over other content still reports who
  // signed.
  broken.chain = embeddedPath(signer, embedded.get());

  SourceState state{.source = &content, .failure = nullptr};
  const auto contentBio = sourceBio(state);
  // The signature over the content is checked here, the signer's chain below on its own terms,
  // since the e-mail purpose that CMS verification applies by default does not fit code signing.
  const int verified = CMS_verify(cms.get(), nullptr, nullptr, contentBio.get(), nullptr,
                                  CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY);
  ERR_clear_error();
  // Comes before the result is judged; otherwise a failed read of the content would be reported as
  // a broken signature.
  if (state.failure) {
    std::rethrow_exception(state.failure);
  }
  if (verified != 1) {
    return broken;
  }

  const auto store = anchorStore(trustAnchors);
  const X509StoreContextHandle context(X509_STORE_CTX_new());
  // The embedded certificates are offered only as untrusted links; a root carried in the signature
  // does not become an anchor by being there.
  if (!context || X509_STORE_CTX_init(context.get(), store.get(), signer, embedded.get()) != 1) {
    throw std::bad_alloc();
  }
  const bool trusted = X509_verify_cert(context.get()) == 1;
  ERR_clear_error();
  if (!trusted) {
    return {.status = SignatureStatus::untrustedChain, .chain = std::move(broken.chain)};
  }
  SignatureCheck result{.status = SignatureStatus::valid, .chain = {}};
  // Borrowed from the context, so it is summarised while the context is alive.
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
  for (int i = 0; i < sk_X509_num(chain); ++i) {
    result.chain.push_back(summarise(sk_X509_value(chain, i)));
  }
  return result;
}

}  // namespace

CertificateSummary summariseCertificate(X509* certificate) {
  return summarise(certificate);
}

bool CertificateSummary::carriesExtension(std::string_view dottedOid) const {
  return std::find(extensionOids.begin(), extensionOids.end(), dottedOid) != extensionOids.end();
}

std::string signDetached(const ContentSource& content, const SigningIdentity& identity) {
  const X509StackHandle chain(sk_X509_new_null());
  if (!chain) {
    throw std::bad_alloc();
  }
  for (const auto& certificate : identity.chain) {
    // The stack frees a reference to each certificate it holds, so it needs one of its own besides
    // the one identity.chain keeps.
    if (X509_up_ref(certificate.get()) != 1 || sk_X509_push(chain.get(), certificate.get()) <= 0) {
      throwSigningError(SigningError::cryptoFailure, "cannot collect the certificate chain");
    }
  }
  SourceState state{.source = &content, .failure = nullptr};
  const auto contentBio = sourceBio(state);
  CmsHandle cms(CMS_sign(identity.certificate.get(), identity.privateKey.get(), chain.get(),
                         contentBio.get(), CMS_DETACHED | CMS_BINARY));
  // Checked before cms, since OpenSSL can take a failed read for the end of the content and return
  // a signature over just the bytes before it.
  if (state.failure) {
    ERR_clear_error();
    std::rethrow_exception(state.failure);
  }
  if (!cms) {
    throwSigningError(SigningError::cryptoFailure, "cannot sign");
  }
  unsigned char* der = nullptr;
  // With der null, OpenSSL allocates the buffer itself, to be freed with OPENSSL_free.
  const int length = i2d_CMS_ContentInfo(cms.get(), &der);
  if (length <= 0) {
    throwSigningError(SigningError::cryptoFailure, "cannot encode the signature");
  }
  std::string result(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return result;
}

std::string signDetached(std::string_view content, const SigningIdentity& identity) {
  return signDetached(sourceOf(content), identity);
}

SignatureCheck verifyDetached(const ContentSource& content,
                              std::string_view signatureDer,
                              const TrustAnchors& trustAnchors) {
  auto result = check(content, signatureDer, trustAnchors);
  // The early returns for a malformed signature can leave OpenSSL errors queued, which a later
  // throwSigningError would give as its own cause.
  ERR_clear_error();
  return result;
}

SignatureCheck verifyDetached(std::string_view content,
                              std::string_view signatureDer,
                              const TrustAnchors& trustAnchors) {
  return verifyDetached(sourceOf(content), signatureDer, trustAnchors);
}

std::string hexFingerprint(const std::array<std::uint8_t, 32>& fingerprint,
                           std::string_view separator) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < fingerprint.size(); ++i) {
    if (i > 0) {
      text += separator;
    }
    // High half first: 0xAB gives index 10, "A", then 11, "B".
    text += kDigits[fingerprint[i] >> 4];
    text += kDigits[fingerprint[i] & 0x0f];
  }
  return text;
}

}  // namespace varnello::signing
