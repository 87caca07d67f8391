// A certificate authority and a server certificate made at test time, for wss loopback peers.
//
//   auto certs = testing::make_test_certificates();     // CA + leaf for 127.0.0.1
//   options.tls.extra_ca_pem = certs->ca_pem;           // the client trusts the test CA
//   server_context.use_certificate_chain(certs->server_cert_pem) ...
//
// Pure function; safe from any thread.
#pragma once

#include "base/result.h"

#include <string>

namespace halvet::testing {

struct TestCertificates {
    std::string ca_pem;
    std::string server_cert_pem;
    std::string server_key_pem;
};

// P-256 keys; the leaf names IP 127.0.0.1 (no host name, so no test depends on resolving one) and is valid from an
// hour ago for a day.
Result<TestCertificates> make_test_certificates();

}  // namespace halvet::testing
