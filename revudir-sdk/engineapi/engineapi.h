// The handle-based formula engine: the formula interface for callers that
// speak only text and numbers (the native host library's formula actions).
//
// Compile files a program under an integer handle; Execute runs it over bars
// given as JSON and answers with the result as JSON; FunctionCatalog lists a
// dialect's functions; FetchBars asks DataHost stations for bars; Free drops
// a handle. Every operation answers with a value, a status Code and a
// message (empty on success); on failure the value is empty (0 for a
// handle) and the message says why.
//
// SessionOpen opens a streaming session on a program handle; SessionPush,
// SessionReplace and SessionLen update and read it; SessionClose drops it.
//
// Handles for programs and for sessions are taken from one counter: 1, 2, 3 ... in the order objects are stored,
// never reused, and spent only by a successful store. A failed operation
// changes nothing in the engine.
//
// Ownership: the engine holds a shared reference to each stored program
// until the handle is freed, and to each session until it is closed.
// Freeing or closing does not disturb an operation that already holds the
// object; it goes away with its last holder. A session holds its own
// program: freeing the program handle leaves its sessions working.
//
// Thread-safety: every operation may run from any number of threads at
// once, also on the same handle (programs are read-only; operations on one
// session take turns under the session's lock). A default-built
// Engine is ready for use; it cannot be copied.
#ifndef REVUDIR_SDK_ENGINEAPI_ENGINEAPI_H_
#define REVUDIR_SDK_ENGINEAPI_ENGINEAPI_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"
#include "core/json/fields.h"
#include "revudir-sdk/engineapi/handle_table.h"

namespace revudir_sdk::revudir {
class Program;
class Session;
}

namespace revudir_sdk::engineapi {

// Status codes of every operation, handed to hosts unchanged.
enum class Code : int {
  OK = 0,             // the message is empty
  WriteFailed = 1,    // the result could not be written as JSON
  BadInput = 2,       // empty source, unknown handle, unreadable JSON, missing
                      // security, DataHost client configuration
  CompileFailed = 3,  // compilation failed
  Failed = 4,         // execution, session or bar fetch failed
  Unsupported = 5,    // unsupported dialect or execution mode
};

// What an operation gives back: its value, code and message.
template <class T>
struct Answer {
  T Value{};
  engineapi::Code Code = Code::OK;
  std::string Message;
};

struct CompileAnswer {
  int64_t Handle = 0;        // 0 unless compiled
  std::string Diagnostics;   // a JSON array, "[]" when there are none
  engineapi::Code Code = Code::OK;
  std::string Message;
};

// The bar fetch request, read leniently:
//   {"stations":[..],"security","period","adjust","count","before","timeoutSeconds"}
struct FetchRequest {
  std::vector<std::string> Stations;  // none: the environment's stations
  std::string Security;
  std::string Period;
  std::string Adjust;
  uint32_t Count = 0;
  uint64_t Before = 0;
  int64_t TimeoutSeconds = 0;  // not above 0: 30 s

  static const core::json::Fields<FetchRequest>& JSONFields();
};

class Engine {
 public:
  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Compiles with the dialect alone (no parameters, default limits). The
  // diagnostics are always a JSON array. Codes: 2 for an empty source
  // (before any dialect check), 5 when a diagnostic is CFG001, 3 for other
  // failures with "CODE: message" of each error joined by "; ".
  CompileAnswer Compile(std::string_view dialect, std::string_view source);

  // Runs a program over `bars` (a JSON array of bars, or an object whose
  // "bars" holds one) with `options` ({"mode","security","period"}; empty
  // text: chart mode). No deadline. The value is the result as JSON.
  Answer<std::string> Execute(int64_t handle, std::string_view bars, std::string_view options) const;

  // The dialect's functions sorted by name, as a JSON array.
  Answer<std::string> FunctionCatalog(std::string_view dialect) const;

  // Fetches bars with a DataHost client built for this request alone (the
  // request's stations, else the environment's) under the request's
  // time-out. The value is the bars answer as JSON.
  Answer<std::string> FetchBars(std::string_view request) const;

  // Drops a program handle; an unknown handle is ignored.
  void Free(int64_t handle);

  // Opens a session on a program handle with `options` as Execute reads
  // them; the value is the session's handle.
  Answer<int64_t> SessionOpen(int64_t handle, std::string_view options);
  // Appends one bar (a JSON bar object; null is a bar of zeros). The value
  // is the result over all of the session's bars as JSON.
  Answer<std::string> SessionPush(int64_t session, std::string_view bar);
  // Replaces the session's bars (as Execute reads bars). The value is the
  // result over the new bars as JSON.
  Answer<std::string> SessionReplace(int64_t session, std::string_view bars);
  // The number of bars the session holds; -1 for an unknown session.
  Answer<int64_t> SessionLen(int64_t session) const;
  // Drops a session; an unknown or closed one is ignored.
  void SessionClose(int64_t session);

 private:
  // A stored program with the dialect and source it was compiled from.
  struct compiled {
    std::string dialect;
    std::string source;
    std::shared_ptr<const revudir::Program> program;
  };

  // Takes the next id and files the value under it in `table`.
  template <class T>
  int64_t store(handleTable<T>& table, std::shared_ptr<T> value) {
    int64_t id = 0;
    {
      std::lock_guard lock(mux_);
      id = ++nextID_;
    }
    table.insert(id, std::move(value));
    return id;
  }

  handleTable<const compiled> handles_;
  handleTable<revudir::Session> sessions_;
  std::mutex mux_;    // guards nextID_ only
  int64_t nextID_ = 0;  // the last id handed out
};

}  // namespace revudir_sdk::engineapi

#endif  // REVUDIR_SDK_ENGINEAPI_ENGINEAPI_H_
