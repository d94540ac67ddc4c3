// Whether this process's OpenSSL still serves.
//
// OpenSSL frees its state in OPENSSL_cleanup(), which its own exit handler
// runs. A host process may reach that before it is done calling us: from
// exit handlers or global destructors registered before OpenSSL's (a host
// that used OpenSSL before it loaded the native library), or from threads
// still inside calls while the process exits. Any OpenSSL call after that
// crashes. So every use of OpenSSL (cryptography, TLS transfers, cleaning
// up what holds OpenSSL objects) runs inside a Use scope: the clean-up
// waits for the scopes under way (OPENSSL_atexit tells this code when it
// starts), and a scope begun after it is refused with ErrShutDown.
// Everything that needs no cryptography goes on working.
//
//   const core::openssl::Use openssl;
//   if (!openssl) return core::errors::Fail(core::openssl::ShutDown());
//
// Scopes nest, and cost a few atomic operations on a cache line of the
// thread's own: what a thread does inside one must not wait for another
// thread, since an exiting process waits for it.
//
// Thread safety: everything here may be used from any thread.
#ifndef CORE_OPENSSL_OPENSSL_H_
#define CORE_OPENSSL_OPENSSL_H_

#include "core/errors/errors.h"

namespace core::thread {
struct ScopeStripe;
}  // namespace core::thread

namespace core::openssl {

// The kind of a refusal once OpenSSL has been shut down.
extern const errors::Kind ErrShutDown;

// That refusal: "OpenSSL has been shut down ...".
errors::Error ShutDown();

class [[nodiscard]] Use {
 public:
  Use();
  ~Use();
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

  // True while OpenSSL may be used, until the scope ends; false once it
  // has been shut down.
  explicit operator bool() const { return stripe_ != nullptr; }

 private:
  core::thread::ScopeStripe* stripe_;
};

}  // namespace core::openssl

#endif  // CORE_OPENSSL_OPENSSL_H_
