#include "testing/test_ca/test_ca.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace testsupport {

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "test CA: %s failed\n", what);
    std::abort();
  }
}

EVP_PKEY* NewKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  Check(key != nullptr, "key generation");
  return key;
}

void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A server certificate (issuer set) names 127.0.0.1, ::1 and localhost as
// alternative names unless `alt_names` is false.
X509* NewCert(EVP_PKEY* key, const std::string& cn, long serial, X509* issuer, EVP_PKEY* issuer_key,
              bool alt_names = true) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.data()),
                             static_cast<int>(cn.size()), -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  if (issuer == nullptr) {
    AddExt(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExt(cert, cert, NID_subject_key_identifier, "hash");
  } else {
    AddExt(cert, issuer, NID_basic_constraints, "critical,CA:FALSE");
    AddExt(cert, issuer, NID_key_usage, "critical,digitalSignature");
    AddExt(cert, issuer, NID_ext_key_usage, "serverAuth");
    if (alt_names) AddExt(cert, issuer, NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost");
    AddExt(cert, issuer, NID_authority_key_identifier, "keyid");
  }
  Check(X509_sign(cert, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "signing");
  return cert;
}

std::string CertPEM(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

std::string KeyPEM(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

}  // namespace

const TestCA& TestCA::Shared() {
  static const TestCA ca;  // its destructor removes the CA file at exit
  return ca;
}

TestCA::TestCA() : TestCA("localhost", true) {}

TestCA::TestCA(std::string_view server_common_name) : TestCA(server_common_name, false) {}

TestCA::TestCA(std::string_view server_common_name, bool alt_names) {
  ca_key_ = NewKey();
  ca_cert_ = NewCert(ca_key_, "ravu test CA", 1, nullptr, nullptr);
  server_key_ = NewKey();
  server_cert_ = NewCert(server_key_, std::string(server_common_name), 2, ca_cert_, ca_key_, alt_names);
  ca_pem_ = CertPEM(ca_cert_);
  server_cert_pem_ = CertPEM(server_cert_);
  server_key_pem_ = KeyPEM(server_key_);

  char path[] = "/tmp/ravu-test-ca-XXXXXX";
  int fd = mkstemp(path);
  Check(fd >= 0, "temporary file");
  Check(write(fd, ca_pem_.data(), ca_pem_.size()) == static_cast<ssize_t>(ca_pem_.size()),
        "writing the CA file");
  close(fd);
  ca_file_ = path;
}

TestCA::~TestCA() {
  if (!ca_file_.empty()) std::remove(ca_file_.c_str());
  X509_free(server_cert_);
  EVP_PKEY_free(server_key_);
  X509_free(ca_cert_);
  EVP_PKEY_free(ca_key_);
}

}  // namespace testsupport
