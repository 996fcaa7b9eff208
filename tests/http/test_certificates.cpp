/*
 * Builds a test certificate authority and its leaf certificates with OpenSSL, once per process,
 * and hands them out as PEM text. makeCert creates one EC P-256 certificate with its extensions.
 * leaf wraps makeCert, turns the certificate and key into a TlsIdentity and frees the OpenSSL
 * objects. get() runs all of this in a static initializer, writes the CA's PEM to a per-process
 * temporary folder, points SSL_CERT_FILE at it and removes the folder at exit.
 */
#include "http/test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace lumelle::test {

namespace {

// The caller owns the returned key and must free it with EVP_PKEY_free, as leaf and get() do.
EVP_PKEY* newKey() { return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"); }

// The PEM bytes live inside the memory BIO, so they are copied into the string before BIO_free
// releases them.
std::string pem(X509* cert) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, cert);
    char* data = nullptr;
    const long n = BIO_get_mem_data(b, &data);
    std::string out(data, std::size_t(n));
    BIO_free(b);
    return out;
}

// No cipher and no password are given, so the private key is written unencrypted.
std::string pem(EVP_PKEY* key) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(b, &data);
    std::string out(data, std::size_t(n));
    BIO_free(b);
    return out;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    // Both issuer and subject are set so that the "hash" subject key identifier can be computed
    // from the subject's public key.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("test certificates: extension");
    // X509_add_ext keeps its own copy, so the extension made here is freed right after.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `key` named `cn`; signed by `issuerKey` under `issuer` (itself when null).
X509* makeCert(EVP_PKEY* key, const char* cn, const char* san, X509* issuer, EVP_PKEY* issuerKey, long fromDays,
               long toDays, bool ca, long serial, const char* usage = "serverAuth") {
    X509* cert = X509_new();
    // Version numbers count from zero, so 2 marks an X.509 v3 certificate, which the extensions
    // need.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Offsets are in seconds from now: fromDays -1 and toDays 30 give a window from one day ago to
    // thirty days ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert), fromDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert), toDays * 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    // With no issuer the certificate is its own signer, and its issuer name above is its own
    // subject.
    X509* signer = issuer ? issuer : cert;
    if (ca) {
        addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert, signer, NID_basic_constraints, "CA:FALSE");
        addExtension(cert, signer, NID_ext_key_usage, usage);
    }
    addExtension(cert, signer, NID_subject_key_identifier, "hash");
    if (san) addExtension(cert, signer, NID_subject_alt_name, san);
    // Without issuerKey the certificate is signed with its own key, which makes it self-signed.
    X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256());
    return cert;
}

TlsIdentity leaf(const char* san, X509* ca, EVP_PKEY* caKey, long fromDays, long toDays, long serial,
                 const char* usage = "serverAuth") {
    EVP_PKEY* key = newKey();
    // The common name is chosen from the usage's first letter: "clientAuth" gives the client name,
    // and "serverAuth" the server name.
    X509* cert = makeCert(key, usage[0] == 'c' ? "Lumelle test client" : "Lumelle test server", san, ca, caKey, fromDays,
                          toDays, false, serial, usage);
    TlsIdentity id{pem(cert), pem(key)};
    X509_free(cert);
    EVP_PKEY_free(key);
    return id;
}

}  // namespace

const TestCertificates& TestCertificates::get() {
    // A function-local static runs its initializer once, even when several threads call get()
    // together.
    static const TestCertificates made = [] {
        TestCertificates t;
        EVP_PKEY* caKey = newKey();
        X509* ca = makeCert(caKey, "Lumelle Test CA", nullptr, nullptr, nullptr, -1, 30, true, 1);
        t.caPem = pem(ca);
        const char* names = "IP:127.0.0.1,IP:::1,DNS:localhost";
        // Each certificate gets its own serial number, 1 for the CA and 2 to 6 for the leaves.
        t.good = leaf(names, ca, caKey, -1, 30, 2);
        t.wrongName = leaf("DNS:wrong.example", ca, caKey, -1, 30, 3);
        // The window runs from ten days ago to one day ago, so the certificate has already ended.
        t.expired = leaf(names, ca, caKey, -10, -1, 4);
        t.selfSigned = leaf(names, nullptr, nullptr, -1, 30, 5);
        // A client certificate carries no subject alternative names.
        t.client = leaf(nullptr, ca, caKey, -1, 30, 6, "clientAuth");
        X509_free(ca);
        EVP_PKEY_free(caKey);
        // The process id keeps the folders of test processes running at the same time apart.
        const auto dir = std::filesystem::temp_directory_path() / ("lumelle-ca-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        t.caFile = (dir / "ca.pem").string();
        std::ofstream(t.caFile) << t.caPem;
        ::setenv("SSL_CERT_FILE", t.caFile.c_str(), 1);
        // atexit takes a function without captures, so the path is built again from the same
        // process id.
        std::atexit([] { std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("lumelle-ca-" + std::to_string(::getpid()))); });
        return t;
    }();
    return made;
}

}  // namespace lumelle::test
