// A certificate authority made for one run and a server certificate it signed, ready for TLS.
#pragma once

#include <openssl/types.h>
#include <string>

namespace belvora::replica {

class TlsIdentity {
public:
    // host: an IPv4/IPv6 address or a DNS name the server certificate is issued for.
    explicit TlsIdentity(const std::string& host);
    ~TlsIdentity();
    TlsIdentity(const TlsIdentity&) = delete;
    TlsIdentity& operator=(const TlsIdentity&) = delete;

    // Server context: TLS 1.2 at least, the server certificate and key loaded.
    SSL_CTX* Context() const { return context_; }
    const std::string& CaPem() const { return caPem_; }

private:
    SSL_CTX* context_ = nullptr;
    std::string caPem_;
};

} // namespace belvora::replica
