#include "test_ca.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <unistd.h>

namespace vellora::test {
namespace {

// Deleters that let unique_ptr free OpenSSL objects through their own free functions.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "test CA: %s failed\n", what);
  std::abort();
}

KeyPtr new_key() {
  // P-256 keys are quick to make and every TLS stack accepts them.
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) die("key generation");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // No config database is used, so each value must be literal; set_ctx supplies issuer and subject
  // so "hash" and "keyid:always" can be worked out.
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) die("certificate extension");
  // X509_add_ext stores its own copy, so the local extension is freed right after.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// issuer == nullptr: self-signed with `key`.
CertPtr make_cert(const char* common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, bool is_ca,
                  long serial) {
  CertPtr cert(X509_new());
  if (!cert) die("X509_new");
  // The value 2 means X.509 version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from one hour ago to seven days ahead, so a clock slightly behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Vellora tests"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                             -1, -1, 0);
  // When self-signed, the certificate is its own signer, so issuer name equals subject name.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (is_ca) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    // The IP subject alternative name is what clients match against 127.0.0.1.
    add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1");
  }
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // Only issued certificates point to the signer's subject key identifier.
  if (issuer != nullptr) add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  // The issuer's key signs when one is given; otherwise the certificate's own key does.
  if (X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0) die("X509_sign");
  return cert;
}

void write_cert(const std::string& path, X509* cert) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr || PEM_write_X509(file, cert) == 0) die("writing a certificate");
  std::fclose(file);
}

void write_key(const std::string& path, EVP_PKEY* key) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr || PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 0) {
    die("writing a key");
  }
  std::fclose(file);
}

TestCa generate() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vellora-test-ca-XXXXXX").string();
  // mkdtemp creates the folder readable only by its owner and replaces the X's in place.
  if (mkdtemp(pattern.data()) == nullptr) die("mkdtemp");
  TestCa ca;
  ca.dir = pattern;
  ca.ca_cert_file = ca.dir + "/ca.pem";
  ca.server_cert_file = ca.dir + "/server.pem";
  ca.server_key_file = ca.dir + "/server-key.pem";
  ca.untrusted_cert_file = ca.dir + "/untrusted.pem";
  ca.untrusted_key_file = ca.dir + "/untrusted-key.pem";

  KeyPtr ca_key = new_key();
  CertPtr ca_cert = make_cert("Vellora Test CA", ca_key.get(), nullptr, nullptr, true, 1);
  KeyPtr server_key = new_key();
  CertPtr server_cert = make_cert("127.0.0.1", server_key.get(), ca_cert.get(), ca_key.get(), false, 2);
  KeyPtr untrusted_key = new_key();
  // Same common name and address as the server certificate, so a client trusting ca.pem rejects
  // this one only for its chain.
  CertPtr untrusted_cert = make_cert("127.0.0.1", untrusted_key.get(), nullptr, nullptr, false, 3);

  write_cert(ca.ca_cert_file, ca_cert.get());
  write_cert(ca.server_cert_file, server_cert.get());
  write_key(ca.server_key_file, server_key.get());
  write_cert(ca.untrusted_cert_file, untrusted_cert.get());
  write_key(ca.untrusted_key_file, untrusted_key.get());
  return ca;
}

// Set once by the call_once in test_ca().
pid_t owner_pid = 0;

void remove_dir() {
  // Only the process that made the folder removes it: a forked child that exits must not take it away
  // from its parent. Best effort: the folder holds only throw-away material.
  if (getpid() != owner_pid) return;
  std::error_code ignored;
  // The static is already built here, so this call only returns it.
  std::filesystem::remove_all(test_ca().dir, ignored);
}

}  // namespace

const TestCa& test_ca() {
  // The static's initialisation runs once even with concurrent callers, so the keys and files are
  // made at most once per process.
  static const TestCa ca = [] {
    TestCa made = generate();
    return made;
  }();
  static std::once_flag cleanup;
  // Runs once per process, so remove_dir is registered only once and the owner is the process that
  // first called test_ca().
  std::call_once(cleanup, [] {
    owner_pid = getpid();
    std::atexit(remove_dir);
  });
  return ca;
}

}  // namespace vellora::test
