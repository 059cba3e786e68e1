// Generates the run's certificate authority and server certificate in memory with OpenSSL 3.
#include "tls_identity.h"

#include <arpa/inet.h>
#include <memory>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace belvora::replica {
namespace {

// Builds a certificate authority and a server certificate signed by it, then loads the server side
// into an SSL_CTX. Both certificates go through the same steps: fresh key, NewCertificate, issuer
// name, extensions, signature. The signature covers everything set before it, so it has to come
// last. The OpenSSL objects are held by unique_ptr with these deleters, so an exception from Check
// frees whatever exists by then. The CA key lives only as long as the constructor runs, so nothing
// more can be signed with it afterwards.
struct KeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CertFree {
    void operator()(X509* p) const { X509_free(p); }
};
struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};
struct BnFree {
    void operator()(BIGNUM* p) const { BN_free(p); }
};
struct ExtFree {
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
struct CtxFree {
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Empties this thread's OpenSSL error queue into the message, so no old entry turns up in the text
// of a later failure.
[[noreturn]] void Fail(const std::string& what) {
    std::string message = "archive replica TLS set-up: " + what;
    while (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        message += "; ";
        message += text;
    }
    throw std::runtime_error(message);
}

void Check(bool ok, const char* what) {
    if (!ok) {
        Fail(what);
    }
}

// inet_pton gives 1 only for a well-formed address; 16 bytes hold the longer kind, IPv6.
bool IsIpAddress(const std::string& host) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// The name goes into an OpenSSL configuration value, where commas and colons have a meaning.
void CheckHostName(const std::string& host) {
    const bool ip = IsIpAddress(host);
    if (host.empty()) {
        Fail("empty certificate host");
    }
    for (const char c : host) {
        // Colons pass only in an IPv6 address; an internationalised name has to come in its ASCII
        // form.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || (ip && c == ':');
        if (!plain) {
            Fail("unusable certificate host \"" + host + "\"");
        }
    }
}

Key NewKey() {
    Key key{EVP_EC_gen("P-256")};
    Check(key != nullptr, "EC key generation");
    return key;
}

// The value "hash" needs the subject's public key to be set already, and "keyid:always" needs an
// issuer that already has its subject key identifier. The CA is its own issuer, so that identifier
// must be added to it first.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, ExtFree> ext{
        X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str())};
    Check(ext != nullptr, "certificate extension");
    // X509_add_ext stores a copy, so ext is still freed here.
    Check(X509_add_ext(cert, ext.get(), -1) == 1, "adding a certificate extension");
}

// A certificate for key with the given common name, not yet signed and without extensions.
Cert NewCertificate(EVP_PKEY* key, const std::string& commonName) {
    Cert cert{X509_new()};
    Check(cert != nullptr, "X509_new");
    Check(X509_set_version(cert.get(), X509_VERSION_3) == 1, "certificate version");

    std::unique_ptr<BIGNUM, BnFree> serial{BN_new()};
    // At most 63 bits keep the number from being negative and within 8 bytes of DER, with no extra
    // byte for the sign.
    Check(serial && BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1,
          "serial number");
    Check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr,
          "serial number");

    // Valid from an hour ago so that a client clock slightly behind still accepts it.
    Check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "notBefore");
    // This is 2592000 seconds from now; an identity kept longer than that presents an expired
    // certificate.
    Check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600) != nullptr, "notAfter");
    Check(X509_set_pubkey(cert.get(), key) == 1, "public key");

    // The name belongs to the certificate and is edited in place. OpenSSL limits a common name to
    // 64 characters, so a longer host fails here.
    X509_NAME* name = X509_get_subject_name(cert.get());
    const auto* organisation = reinterpret_cast<const unsigned char*>("Belvora archive replica");
    const auto* common = reinterpret_cast<const unsigned char*>(commonName.c_str());
    Check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, organisation, -1, -1, 0) == 1 &&
              X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, common, -1, -1, 0) == 1,
          "subject name");
    return cert;
}

// Clients match addresses and DNS names against different entry types: "replica.test" becomes
// "DNS:replica.test". The IPv4 loopback address also gets localhost, so a client may connect by
// either.
std::string SubjectAltName(const std::string& host) {
    if (host == "127.0.0.1") {
        return "IP:127.0.0.1,DNS:localhost";
    }
    return (IsIpAddress(host) ? "IP:" : "DNS:") + host;
}

std::string ToPem(X509* cert) {
    std::unique_ptr<BIO, BioFree> bio{BIO_new(BIO_s_mem())};
    Check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "PEM encoding");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // data points into the BIO's own buffer, so the bytes are copied before bio is freed.
    return std::string(data, static_cast<std::size_t>(size));
}

} // namespace

TlsIdentity::TlsIdentity(const std::string& host) {
    CheckHostName(host);

    const Key caKey = NewKey();
    const Cert ca = NewCertificate(caKey.get(), "Belvora replica test CA");
    Check(X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) == 1, "issuer name");
    AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    AddExtension(ca.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    Check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "signing the CA certificate");

    const Key serverKey = NewKey();
    const Cert server = NewCertificate(serverKey.get(), host);
    // Clients look for the issuer by name, so this must equal the CA's subject.
    Check(X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())) == 1, "issuer name");
    AddExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
    AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    AddExtension(server.get(), ca.get(), NID_subject_key_identifier, "hash");
    AddExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    AddExtension(server.get(), ca.get(), NID_subject_alt_name, SubjectAltName(host));
    Check(X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0, "signing the server certificate");

    std::unique_ptr<SSL_CTX, CtxFree> context{SSL_CTX_new(TLS_server_method())};
    Check(context != nullptr, "SSL_CTX_new");
    Check(SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) == 1, "minimum TLS version");
    // The context takes its own references to the certificate and key, so the local ones may go
    // when the constructor ends.
    Check(SSL_CTX_use_certificate(context.get(), server.get()) == 1, "server certificate");
    Check(SSL_CTX_use_PrivateKey(context.get(), serverKey.get()) == 1, "server key");
    Check(SSL_CTX_check_private_key(context.get()) == 1, "server key check");
    // Applies to the certificate loaded above, so it must come after it; the server then sends the
    // CA along with its own certificate.
    Check(SSL_CTX_add1_chain_cert(context.get(), ca.get()) == 1, "certificate chain");

    caPem_ = ToPem(ca.get());
    // Ownership moves last: if ToPem threw after the release, the destructor would not run for the
    // unfinished object and the context would leak.
    context_ = context.release();
}

TlsIdentity::~TlsIdentity() {
    SSL_CTX_free(context_);
}

} // namespace belvora::replica
