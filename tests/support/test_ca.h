// A throw-away certificate authority for loopback TLS tests, generated at run time (no key is ever
// committed). Everything is made once per process and written as PEM files into a fresh temporary folder.
#pragma once

#include <string>

namespace vellora::test {

// Which certificate a test server presents: the CA-signed one or the untrusted self-signed one.
enum class TlsIdentity { trusted, untrusted };

struct TestCa {
  std::string dir;               // the temporary folder holding every file below
  std::string ca_cert_file;      // the CA certificate: give this to HttpClientConfig::extra_ca_file
  std::string server_cert_file;  // 127.0.0.1 (IP SAN) server certificate, signed by the CA
  std::string server_key_file;
  // A self-signed 127.0.0.1 certificate no CA vouches for: a client trusting the CA above must refuse it.
  std::string untrusted_cert_file;
  std::string untrusted_key_file;
};

// Generated on first use (thread-safe); aborts the test process when OpenSSL fails.
const TestCa& test_ca();

}  // namespace vellora::test
