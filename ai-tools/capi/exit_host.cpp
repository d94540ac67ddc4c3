// A host application that goes on calling libravunative while it exits.
//
//   exit_host FRAMES
//
// FRAMES holds one request frame a line. The same calls (the version, the
// action list, a null request, then every frame) run as phases: "main", then
// at exit "late" (an exit handler registered after the first call), "early"
// (one registered before the first call, and in the dlopen build before
// the library is loaded) and "global" (the destructor of a global object,
// built before main). Each answer is printed as "<phase>\t<answer>"; the
// test compares every phase with main. "$N" in a frame stands for the Nth
// handle answered in its phase, and a handle in an answer prints as "$N".
// The global object's destructor also frees main's answers, which main
// keeps until then. Its standard output streams have buffers of their own
// (not synchronised with stdio): a line "cout\t..." left in std::cout must
// still be written at exit.
//
// Built three times: linked to the library, (RAVU_EXIT_HOST_DLOPEN) loading
// it with dlopen, and (RAVU_EXIT_HOST_OPENSSL_FIRST) loading it with dlopen
// after using OpenSSL itself, so that OpenSSL's exit handler runs before
// "early" and "global"; that host also has a thread that keeps calling
// (the frames without handles) until the process is gone. At exit only the C library, libstdc++ and the four
// exports run here: what the phases use is reached through plain pointers,
// which exit destroys nothing of.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#ifdef RAVU_EXIT_HOST_OPENSSL_FIRST
#include <openssl/evp.h>
#endif
#ifdef RAVU_EXIT_HOST_DLOPEN
#include <dlfcn.h>
#else
#include "ai-tools/capi/ravunative.h"
#endif

namespace {

struct Exports {
  char* (*version)() = nullptr;
  char* (*actions)() = nullptr;
  char* (*call)(const char*) = nullptr;
  void (*free)(char*) = nullptr;
};

// Plain pointers: nothing here is destroyed by exit.
Exports exports;
std::vector<std::string>* frames = nullptr;
std::vector<char*>* kept = nullptr;  // main's answers, freed last

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "exit_host: %s\n", why.c_str());
  std::fflush(stdout);
  std::_Exit(3);
}

// "$N" replaced by the Nth handle of the phase.
std::string withHandles(const std::string& frame, const std::vector<std::string>& handles) {
  std::string out;
  for (size_t i = 0; i < frame.size(); ++i) {
    if (frame[i] != '$') {
      out += frame[i];
      continue;
    }
    size_t end = i + 1;
    while (end < frame.size() && frame[end] >= '0' && frame[end] <= '9') ++end;
    const size_t n = std::strtoul(frame.substr(i + 1, end - i - 1).c_str(), nullptr, 10);
    if (n == 0 || n > handles.size()) fail("no handle " + frame.substr(i, end - i) + " yet: " + frame);
    out += handles[n - 1];
    i = end - 1;
  }
  return out;
}

// The answer with a handle it carries noted and shown as "$N".
std::string noteHandle(std::string answer, std::vector<std::string>& handles) {
  const std::string key = "\"handle\":";
  const size_t at = answer.find(key);
  if (at == std::string::npos) return answer;
  const size_t from = at + key.size();
  size_t end = from;
  while (end < answer.size() && (answer[end] == '-' || (answer[end] >= '0' && answer[end] <= '9'))) ++end;
  handles.push_back(answer.substr(from, end - from));
  return answer.replace(from, end - from, "$" + std::to_string(handles.size()));
}

void print(const char* phase, const std::string& answer) {
  std::printf("%s\t%s\n", phase, answer.c_str());
  std::fflush(stdout);
}

// The text of an answer; its block is freed, or kept when keep is set.
std::string take(char* s, bool keep) {
  if (s == nullptr) fail("the library returned a null pointer");
  std::string text(s);
  if (keep) {
    kept->push_back(s);
  } else {
    exports.free(s);
  }
  return text;
}

void runPhase(const char* phase, bool keep) {
  std::vector<std::string> handles;
  print(phase, take(exports.version(), keep));
  print(phase, take(exports.actions(), keep));
  print(phase, take(exports.call(nullptr), keep));
  exports.free(nullptr);
  for (const std::string& frame : *frames) {
    const std::string request = withHandles(frame, handles);
    print(phase, noteHandle(take(exports.call(request.c_str()), keep), handles));
  }
}

void early() { runPhase("early", false); }
void late() { runPhase("late", false); }

struct CallsWhenDestroyed {
  ~CallsWhenDestroyed() {
    if (exports.call == nullptr) return;  // main never got as far as loading
    runPhase("global", false);
    for (char* s : *kept) exports.free(s);
  }
} calls_when_destroyed;

void load() {
#ifdef RAVU_EXIT_HOST_DLOPEN
  void* lib = dlopen(RAVU_NATIVE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) fail(dlerror());
  auto need = [lib](const char* name) {
    void* p = dlsym(lib, name);
    if (p == nullptr) fail(std::string("missing export ") + name);
    return p;
  };
  exports.version = reinterpret_cast<char* (*)()>(need("RavuNativeVersion"));
  exports.actions = reinterpret_cast<char* (*)()>(need("RavuNativeActions"));
  exports.call = reinterpret_cast<char* (*)(const char*)>(need("RavuNativeCall"));
  exports.free = reinterpret_cast<void (*)(char*)>(need("RavuNativeFreeString"));
#else
  exports = {&RavuNativeVersion, &RavuNativeActions, &RavuNativeCall, &RavuNativeFreeString};
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) fail("usage: exit_host FRAMES");
  std::ios::sync_with_stdio(false);
  std::cout << "cout\tleft in the buffer\n";
  FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) fail(std::string("cannot open ") + argv[1]);
  frames = new std::vector<std::string>;
  kept = new std::vector<char*>;
  std::string line;
  for (int c; (c = std::fgetc(in)) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
    } else if (!line.empty()) {
      frames->push_back(line);
      line.clear();
    }
  }
  if (!line.empty()) frames->push_back(line);
  std::fclose(in);

  if (std::atexit(&early) != 0) fail("atexit");
#ifdef RAVU_EXIT_HOST_OPENSSL_FIRST
  // The host's own use of OpenSSL, before the library is loaded: OpenSSL's
  // exit handler comes after "early" and the global object, so it runs
  // before them.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest("host", 4, digest, &n, EVP_sha256(), nullptr) != 1) fail("EVP_Digest");
#endif
  load();
  runPhase("main", true);
  if (std::atexit(&late) != 0) fail("atexit");
#ifdef RAVU_EXIT_HOST_OPENSSL_FIRST
  std::thread([] {
    for (;;) {
      for (const std::string& frame : *frames) {
        if (frame.find('$') == std::string::npos) exports.free(exports.call(frame.c_str()));
      }
    }
  }).detach();
#endif
  return 0;
}
