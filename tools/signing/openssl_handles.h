// Owning handles for the OpenSSL objects the signing tools use: each frees its object with the
// matching OpenSSL call when it goes out of scope, on every path.
#pragma once

#include <memory>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace varnello::signing {

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};
struct X509Deleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct X509StackDeleter {
  void operator()(STACK_OF(X509) * certificates) const {
    sk_X509_pop_free(certificates, X509_free);
  }
};
struct X509StoreDeleter {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct X509StoreContextDeleter {
  void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};
struct EvpPkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct EvpPkeyContextDeleter {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct CmsDeleter {
  void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
};
struct Asn1ObjectDeleter {
  void operator()(ASN1_OBJECT* object) const { ASN1_OBJECT_free(object); }
};

using BioHandle = std::unique_ptr<BIO, BioDeleter>;
using X509Handle = std::unique_ptr<X509, X509Deleter>;
// A stack that owns its certificates: freeing it frees them too.
using X509StackHandle = std::unique_ptr<STACK_OF(X509), X509StackDeleter>;
using X509StoreHandle = std::unique_ptr<X509_STORE, X509StoreDeleter>;
using X509StoreContextHandle = std::unique_ptr<X509_STORE_CTX, X509StoreContextDeleter>;
using EvpPkeyHandle = std::unique_ptr<EVP_PKEY, EvpPkeyDeleter>;
using EvpPkeyContextHandle = std::unique_ptr<EVP_PKEY_CTX, EvpPkeyContextDeleter>;
using CmsHandle = std::unique_ptr<CMS_ContentInfo, CmsDeleter>;
using Asn1ObjectHandle = std::unique_ptr<ASN1_OBJECT, Asn1ObjectDeleter>;

}  // namespace varnello::signing
