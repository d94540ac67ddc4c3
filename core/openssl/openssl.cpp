#include "core/openssl/openssl.h"

#include <openssl/crypto.h>
#include <pthread.h>

#include "core/thread/scope_count.h"

namespace core::openssl {

const errors::Kind ErrShutDown{
    "OpenSSL has been shut down in this process (it is exiting): cryptography and TLS are no longer available"};

errors::Error ShutDown() { return errors::Error(ErrShutDown); }

namespace {

// Replaced only in a forked child, while its only thread runs the fork
// handler. Never destroyed: scopes may begin in exit handlers.
thread::ScopeCount*& uses() {
  static thread::ScopeCount* count = new thread::ScopeCount;
  return count;
}

// Run by OPENSSL_cleanup() before it frees anything.
void onCleanup() {
  thread::ScopeCount* count = uses();
  count->Shut();
  count->WaitEmpty();
}

// The parent's count may have been locked by a thread the child lacks; a
// child of a process whose OpenSSL is shut down inherits that too.
void inChild() {
  auto* fresh = new thread::ScopeCount;
  if (uses()->IsShut()) fresh->Shut();
  uses() = fresh;  // the parent's is left as it was
}

// While the code loads, before any scope: from then on OpenSSL tells us
// when it is shut down, whoever initialised it and whenever.
[[maybe_unused]] const bool watching = [] {
  pthread_atfork(nullptr, nullptr, &inChild);
  return OPENSSL_atexit(&onCleanup) == 1;
}();

}  // namespace

Use::Use() : stripe_(uses()->TryEnter()) {}

Use::~Use() {
  if (stripe_ != nullptr) uses()->Leave(stripe_);
}

}  // namespace core::openssl
