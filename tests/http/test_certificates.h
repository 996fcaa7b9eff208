// A certificate authority and server certificates made at test time with OpenSSL, for the
// loopback server and nginx. The CA's certificate is written to a file that SSL_CERT_FILE names,
// so the client trusts it (and nothing else) for the rest of the test program.
#pragma once

#include "http/http_test_server.h"

#include <string>
#include <vector>

namespace lumelle::test {

struct TestCertificates {
    std::string caPem;
    TlsIdentity good;       // for 127.0.0.1, ::1 and localhost, signed by the CA
    TlsIdentity wrongName;  // for wrong.example only, signed by the CA
    TlsIdentity expired;    // for 127.0.0.1, ended yesterday, signed by the CA
    TlsIdentity selfSigned; // for 127.0.0.1, signed by itself
    TlsIdentity client;     // a client certificate, signed by the CA
    std::string caFile;     // the CA's PEM on disk

    // Made once per process; sets SSL_CERT_FILE.
    static const TestCertificates& get();
};

}  // namespace lumelle::test
