// The library's state lives until the process ends.
//
// A host may call the exports from its exit handlers and from the
// destructors of its global objects, whenever it registered them: before or
// after loading the library, before or after its first call. exit() runs
// those in reverse order of registration, interleaved with the destructors
// of this library's statics (registered when the library loads, or when a
// function-local static is first reached), so a static destroyed at exit
// may be gone before the host's last call. So the library registers
// nothing at exit: the hidden __cxa_atexit below is what every object
// linked into the shared object calls, bound there by the linker (the
// compiler's registration of each static's destructor, and atexit() from
// the C library's static part), and it keeps the registration. No static of
// the library is ever destroyed; the end of the process reclaims its
// memory, and leak checkers see what statics hold as reachable.
//
// One registration is passed on to the C library: that of the standard
// streams' initialiser (std::ios_base::Init, one in each unit that includes
// <iostream>). Its destructor only counts the users of std::cout and its
// siblings, which are never destroyed, and the last one out flushes them:
// a host whose streams are not synchronised with stdio would otherwise lose
// what is left in their buffers at exit.
//
// What this asks of the code linked in:
// - No static's destructor may do something visible (flush or remove a
//   file, join a thread, tell a peer): it never runs.
// - thread_local objects are not covered: a thread's end destroys them, and
//   exit() destroys the exiting thread's before any exit handler runs. Per-
//   thread state the exports use must stay usable after its destructor
//   (core/thread/thread_cache.h).
// - Shared libraries the library uses register their own exit handlers, out
//   of reach of this one. OpenSSL's would free its state at the first
//   initialisation's place in the order (the library's first call), so the
//   library initialises it at load, before anything else, without one. A
//   host that initialised OpenSSL first keeps OpenSSL's handler; once that
//   ran, core/openssl refuses what needs OpenSSL (cryptography, TLS) and
//   the rest goes on.
//
// Thread-safety: __cxa_atexit may be called from any thread.
#include <dlfcn.h>
#include <openssl/crypto.h>

// std::ios_base::Init::~Init(), from libstdc++.
extern "C" void _ZNSt8ios_base4InitD1Ev(void*);

namespace {

using Destructor = void (*)(void*);

// Before every other constructor of the library. Without effect when the
// host initialised OpenSSL first: its handler then runs where the host put
// it.
[[gnu::constructor(101)]] void initOpenSSLWithoutExitHandler() {
  (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

}  // namespace

// The C++ ABI's registration of a destructor (or of an atexit function) for
// the shared object `dso`: dropped, but for the streams' initialiser.
extern "C" __attribute__((visibility("hidden"))) int __cxa_atexit(Destructor fn, void* object, void* dso) {
  if (fn != &_ZNSt8ios_base4InitD1Ev) return 0;
  using Register = int (*)(Destructor, void*, void*);
  static const auto c_library = reinterpret_cast<Register>(dlsym(RTLD_NEXT, "__cxa_atexit"));
  return c_library == nullptr ? 0 : c_library(fn, object, dso);
}
