// A fake HTTP DataHost station for tests: an HTTP server on 127.0.0.1 with an
// ephemeral port, serving in a background thread.
//
// Every request is recorded (method, path, raw target, body bytes, headers,
// client port) and answered by its decoded path: first from the queue of one-shot replies of that path,
// then from the path's standing reply, else with 404 and no body. A reply
// scripts its status, headers (X-Err among them), body, a delay before
// answering and a cut-off body (the announced length is the full body, the
// connection is dropped after `cut_after` bytes). A guard may answer
// requests before the scripts do.
//
//   fakes::FakeHttpStation st;
//   st.SetReply("/dh/k", {.body = R"({"left_datas":[]})"});
//   ... client at st.BaseURL() ...
//   EXPECT_EQ(st.Requests("/dh/k")[0].body, R"({"sec":"sh600000"})");
//
// Built with a TestCA it serves HTTPS with the CA's server certificate
// (BaseURL then reads "https://127.0.0.1:<port>").
//
// Stop() makes the port refuse connections; ClosedURL() names a port that
// refuses from the start. Delayed replies end early when the station stops.
//
// Thread safety: every method may be called from any thread while the
// server runs.
#ifndef TESTING_FAKE_HTTP_STATION_FAKE_HTTP_STATION_H_
#define TESTING_FAKE_HTTP_STATION_FAKE_HTTP_STATION_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}
namespace testsupport {
class TestCA;
}

namespace fakes {

struct Reply {
  int status = 200;
  std::string body{};
  std::vector<std::pair<std::string, std::string>> headers{};
  std::chrono::milliseconds delay{0};
  // Send only this many bytes of the body, then drop the connection.
  std::optional<size_t> cut_after{};
  std::string content_type = "application/json";
};

struct Recorded {
  std::string method;
  std::string path;    // decoded
  std::string target;  // as sent: escaped path and query
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  int client_port = 0;
  // The first value of a header, "" when absent (case-insensitive name).
  std::string Header(const std::string& name) const;
};

class FakeHttpStation {
 public:
  FakeHttpStation();
  // HTTPS with the authority's server certificate.
  explicit FakeHttpStation(const testsupport::TestCA& tls);
  ~FakeHttpStation();
  FakeHttpStation(const FakeHttpStation&) = delete;
  FakeHttpStation& operator=(const FakeHttpStation&) = delete;

  // "http://127.0.0.1:<port>" ("https://..." for HTTPS).
  std::string BaseURL() const;
  int port() const;

  // The standing reply of a path ("/dh/k").
  void SetReply(const std::string& path, Reply reply);
  // A one-shot reply, used before the standing one (in queue order).
  void QueueReply(const std::string& path, Reply reply);
  // Consulted first for every request (a key check, say): a reply it
  // returns answers the request, and the scripted replies stay untouched.
  void SetGuard(std::function<std::optional<Reply>(const Recorded&)> guard);

  // Recorded requests, of one path or (empty path) of all, in arrival order.
  std::vector<Recorded> Requests(const std::string& path = "") const;
  size_t Hits(const std::string& path = "") const;
  void ClearRequests();

  // Stops serving: later connections are refused. Idempotent.
  void Stop();

  // A URL of 127.0.0.1 whose port refuses connections.
  static std::string ClosedURL();

 private:
  struct Impl;
  void Start(std::unique_ptr<httplib::Server> server);
  std::unique_ptr<Impl> impl_;
};

}  // namespace fakes

#endif  // TESTING_FAKE_HTTP_STATION_FAKE_HTTP_STATION_H_
