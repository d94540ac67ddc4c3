// Test support: a throwaway certificate authority made at test start, and
// one server certificate it signed for 127.0.0.1, ::1 and localhost, so that
// fake HTTPS and WSS peers can be verified the way real ones are.
//
//   const testsupport::TestCA& ca = testsupport::TestCA::Shared();
//   server uses ca.server_cert() / ca.server_key() (or the PEM texts);
//   client trusts ca.ca_pem() or the file ca.ca_file().
//
// TestCA(name) makes an authority whose server certificate carries only the
// common name `name` (any UTF-8 text) and no alternative names, so a client
// that checks the host name refuses it and names the certificate.
//
// Keys are P-256, certificates valid from an hour ago for a day. The CA file
// is a temporary file removed when the process ends. Shared() builds the
// authority once; it is then immutable and safe to use from any thread.
#ifndef TESTING_TEST_CA_TEST_CA_H_
#define TESTING_TEST_CA_TEST_CA_H_

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <string_view>

namespace testsupport {

class TestCA {
 public:
  // The process-wide authority.
  static const TestCA& Shared();

  TestCA();
  explicit TestCA(std::string_view server_common_name);
  ~TestCA();
  TestCA(const TestCA&) = delete;
  TestCA& operator=(const TestCA&) = delete;

  const std::string& ca_pem() const { return ca_pem_; }
  // A file holding ca_pem().
  const std::string& ca_file() const { return ca_file_; }
  const std::string& server_cert_pem() const { return server_cert_pem_; }
  const std::string& server_key_pem() const { return server_key_pem_; }
  X509* server_cert() const { return server_cert_; }
  EVP_PKEY* server_key() const { return server_key_; }

 private:
  TestCA(std::string_view server_common_name, bool alt_names);

  EVP_PKEY* ca_key_ = nullptr;
  X509* ca_cert_ = nullptr;
  EVP_PKEY* server_key_ = nullptr;
  X509* server_cert_ = nullptr;
  std::string ca_pem_;
  std::string ca_file_;
  std::string server_cert_pem_;
  std::string server_key_pem_;
};

}  // namespace testsupport

#endif  // TESTING_TEST_CA_TEST_CA_H_
