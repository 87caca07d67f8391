/*
 * Builds a two-level certificate chain in memory and returns it as PEM text. The CA is made first
 * because its key signs the server's leaf and its subject becomes the leaf's issuer. The CA's
 * private key is never exported: it is freed on return, so no further leaf can be signed by this
 * CA.
 */
#include "testing/test_ca.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace halvet::testing {

namespace {

struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

// Copies the bytes out, since BIO_get_mem_data only points into the buffer that the BIO owns.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// For a self-signed certificate, issuer and cert are the same object. X509_add_ext stores a copy,
// so ext still frees its own.
bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// A null issuer makes the certificate self-signed: its own name becomes the issuer name, and
// issuer_key must then be the private half of key. Returns null when an extension or the signature
// fails.
Owned<X509> make_cert(EVP_PKEY* key, const char* common_name, long serial, X509* issuer, EVP_PKEY* issuer_key,
                      bool ca) {
    Owned<X509> cert(X509_new());
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert.get();
    bool ok = true;
    if (ca) {
        ok = ok && add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        ok = ok && add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        ok = ok && add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        ok = ok && add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1");
        ok = ok && add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    // The "hash" value is computed from the public key, so X509_set_pubkey has to come earlier.
    // Signing comes last because the signature covers every field and extension.
    ok = ok && add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (!ok || X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) {
        return nullptr;
    }
    return cert;
}

}  // namespace

Result<TestCertificates> make_test_certificates() {
    Owned<EVP_PKEY> ca_key(EVP_EC_gen("P-256"));
    Owned<EVP_PKEY> server_key(EVP_EC_gen("P-256"));
    if (!ca_key || !server_key) {
        return err("test certificates: key generation failed");
    }
    auto ca = make_cert(ca_key.get(), "Halvet Test CA", 1, nullptr, ca_key.get(), true);
    if (!ca) {
        return err("test certificates: signing the CA failed");
    }
    auto leaf = make_cert(server_key.get(), "127.0.0.1", 2, ca.get(), ca_key.get(), false);
    if (!leaf) {
        return err("test certificates: signing the server certificate failed");
    }
    TestCertificates out;
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), ca.get());
    out.ca_pem = bio_text(bio.get());
    // A new BIO for each item keeps the earlier PEM text out of the next string.
    bio.reset(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), leaf.get());
    out.server_cert_pem = bio_text(bio.get());
    bio.reset(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(bio.get(), server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    out.server_key_pem = bio_text(bio.get());
    return out;
}

}  // namespace halvet::testing
