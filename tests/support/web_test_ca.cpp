/*
 * Builds a small certificate chain in memory with OpenSSL and writes it out as three PEM files for
 * a server and its clients to load. The OpenSSL objects sit in owning pointers, so a failed Check,
 * which throws, frees whatever was made before it. Each certificate is filled in, given its issuer
 * and extensions and signed last, because the signature covers everything set before it. The CA's
 * private key is not written anywhere, so nothing further can be signed by that CA once the call
 * returns.
 */
#include "web_test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace hollowfen::test {

namespace {

struct Free {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    void operator()(X509* c) const { X509_free(c); }
    void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

Key NewKey() {
    Key key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "key generation");
    return key;
}

// The context names both certificates because some values are computed from them: "hash" from the
// subject's own key, "keyid:always" from the issuer's key identifier. The CA must therefore have
// its identifier before the server certificate is extended. X509_add_ext stores a copy, so `ext`
// still frees its own.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, Free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    Check(ext != nullptr && X509_add_ext(cert, ext.get(), -1) == 1, "extension");
}

Cert NewCert(EVP_PKEY* key, const char* commonName, long serial) {
    Cert cert(X509_new());
    Check(cert != nullptr, "certificate");
    // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    return cert;
}

void WritePem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    Check(f != nullptr, "cannot write a PEM file");
    // A null `cert` selects the key, so a call passes exactly one of the two.
    bool ok = cert ? PEM_write_X509(f, cert) == 1
                   : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // Closed before the check, so a failed write does not leak the file handle.
    std::fclose(f);
    Check(ok, "PEM write");
}

}  // namespace

WebTestCa MakeWebTestCa(const std::filesystem::path& dir, const std::string& name) {
    // Kept across calls, so certificates made in one process differ in serial: the first call uses
    // 1 and 2, the next 3 and 4.
    static long serial = 1;
    Key caKey = NewKey();
    Cert ca = NewCert(caKey.get(), ("Hollowfen " + name + " CA").c_str(), serial++);
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    Check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "CA signature");

    Key serverKey = NewKey();
    Cert server = NewCert(serverKey.get(), "localhost", serial++);
    X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
    AddExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
    AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    // Clients that connect by address need the IP entries; a DNS entry does not match an address.
    AddExtension(server.get(), ca.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
    AddExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    Check(X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0, "server signature");

    WebTestCa out{dir / (name + "-ca.pem"), dir / (name + "-server.pem"),
                  dir / (name + "-server-key.pem")};
    WritePem(out.caCert, ca.get(), nullptr);
    WritePem(out.serverCert, server.get(), nullptr);
    WritePem(out.serverKey, nullptr, serverKey.get());
    return out;
}

}  // namespace hollowfen::test
