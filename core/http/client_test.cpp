#include "core/http/client.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <thread>

#include "testing/fake_websocket/fake_websocket.h"
#include "testing/forked/forked.h"
#include "testing/test_ca/test_ca.h"
#include "testing/patience/patience.h"

namespace core::http {
namespace {

using namespace std::chrono_literals;

// Far past every time-out and deadline the tests set: only an exchange that
// overlooked its limit takes this long.
constexpr auto kHang = testsupport::kPatience;
// How long /slow holds its reply: longer than kHang, so that a client that
// waits for the reply fails the bound.
constexpr auto kSlowReply = 60s;

// A local server on 127.0.0.1:0 for the exchanges under test.
class LocalServer {
 public:
  LocalServer() {
    srv_.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        bodies_.push_back(req.body);
        ports_.push_back(req.remote_port);
        expect_seen_ = expect_seen_ || req.has_header("Expect");
        content_type_ = req.get_header_value("Content-Type");
      }
      res.status = 503;
      res.set_header("X-Err", "busy+now");
      res.set_content("echo:" + req.body, "text/plain");
    });
    srv_.Post("/ok", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{}", "application/json");
    });
    srv_.Post("/big", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.get_param_value("status"));
      res.set_content(std::string(std::stoul(req.get_param_value("n")), 'x'), "text/plain");
    });
    srv_.Post("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/ok");
    });
    srv_.Post("/cut", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100, "application/json",
                               [](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) sink.write("{\"a\":", 5);
                                 return false;  // drops the connection mid-body
                               });
    });
    srv_.Post("/slow", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mu_);
      slow_bodies_.push_back(req.body);
      cv_.notify_all();
      cv_.wait_for(lock, kSlowReply, [this] { return stopping_; });
      res.set_content("{}", "application/json");
    });
    testsupport::Patient(srv_);
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~LocalServer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    srv_.stop();
    thread_.join();
  }
  std::string URL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<int> ports() {
    std::lock_guard lock(mu_);
    return ports_;
  }
  bool expect_seen() {
    std::lock_guard lock(mu_);
    return expect_seen_;
  }
  std::string content_type() {
    std::lock_guard lock(mu_);
    return content_type_;
  }
  // Waits until /slow holds the request with this body; false when it did
  // not come within kHang.
  bool WaitSlow(const std::string& body) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kHang, [&] { return std::ranges::find(slow_bodies_, body) != slow_bodies_.end(); });
  }

 private:
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<std::string> bodies_;
  std::vector<int> ports_;
  bool expect_seen_ = false;
  std::string content_type_;
  std::vector<std::string> slow_bodies_;
};

// A port that refuses connections: bound once, then closed.
int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

std::shared_ptr<Client> NewClient(std::chrono::milliseconds timeout = 5000ms) {
  auto c = Client::New({.timeout = timeout});
  EXPECT_TRUE(c.has_value());
  return *c;
}

Request Post(std::string url, std::string body = "{}") {
  Request r;
  r.url = std::move(url);
  r.header.Add("Content-Type", "application/json");
  r.body = std::move(body);
  return r;
}

TEST(ClientTest, PostsBodyAndReturnsStatusHeadersAndBody) {
  LocalServer srv;
  auto c = NewClient();
  // A body past 1 KiB would make a default libcurl wait for "100 Continue".
  std::string body(200 * 1024, 'a');
  auto res = c->Do(context::Background(), Post(srv.URL("/echo"), body));
  ASSERT_TRUE(res.has_value()) << res.error().text();
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(res->header.Get("x-err"), "busy+now");
  EXPECT_EQ(res->body, "echo:" + body);
  EXPECT_FALSE(res->truncated);
  EXPECT_FALSE(srv.expect_seen());
  EXPECT_EQ(srv.content_type(), "application/json");
}

TEST(ClientTest, NeverFollowsRedirects) {
  LocalServer srv;
  auto res = NewClient()->Do(context::Background(), Post(srv.URL("/redirect")));
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->header.Get("Location"), "/ok");
}

TEST(ClientTest, CapsReplyBodies) {
  LocalServer srv;
  auto c = NewClient();
  struct Case {
    int status;
    size_t n;
    size_t max_body, max_error_body;
    size_t want_size;
    bool want_truncated;
  };
  const Case cases[] = {
      {200, 1000, 1000, 10, 1000, false},  // exactly the cap
      {200, 1001, 1000, 10, 1000, true},   // one past it
      {200, 3 << 20, 1 << 20, 10, 1 << 20, true},
      {500, 1000, 1000, 10, 10, true},  // failure replies have their own cap
      {500, 5, 1000, 10, 5, false},
  };
  for (const auto& tc : cases) {
    Request r = Post(srv.URL("/big?status=" + std::to_string(tc.status) +
                             "&n=" + std::to_string(tc.n)));
    r.max_body = tc.max_body;
    r.max_error_body = tc.max_error_body;
    auto res = c->Do(context::Background(), r);
    ASSERT_TRUE(res.has_value()) << res.error().text();
    EXPECT_EQ(res->status, tc.status);
    EXPECT_EQ(res->body.size(), tc.want_size) << tc.n;
    EXPECT_EQ(res->truncated, tc.want_truncated) << tc.n;
  }
  // The client stays usable after a transfer cut at the cap.
  auto res = c->Do(context::Background(), Post(srv.URL("/ok")));
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->body, "{}");
}

TEST(ClientTest, ConnectionLostMidBodyKeepsWhatArrived) {
  LocalServer srv;
  auto res = NewClient()->Do(context::Background(), Post(srv.URL("/cut")));
  ASSERT_TRUE(res.has_value()) << res.error().text();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "{\"a\":");
  ASSERT_TRUE(res->body_error.has_value());
  EXPECT_TRUE(errors::Is(*res->body_error, errors::ErrUnexpectedEOF));
}

TEST(ClientTest, ClientTimeoutIsADeadlineError) {
  LocalServer srv;
  auto c = NewClient(200ms);
  auto start = std::chrono::steady_clock::now();
  auto res = c->Do(context::Background(), Post(srv.URL("/slow")));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(errors::IsDeadline(res.error()));
  EXPECT_TRUE(errors::Is(res.error(), errors::ErrTimeout));
  EXPECT_FALSE(errors::IsCanceled(res.error()));
  EXPECT_EQ(res.error().text(), "Post \"" + srv.URL("/slow") +
                                    "\": context deadline exceeded (Client.Timeout exceeded "
                                    "while awaiting headers)");
  EXPECT_LT(took, kHang);
}

TEST(ClientTest, ContextDeadlineAndCancellationEndTheExchangePromptly) {
  LocalServer srv;
  // Its own time-out past kHang: only the context can end these exchanges in time.
  auto c = NewClient(2 * kHang);
  {
    auto [ctx, cancel] = context::WithTimeout(context::Background(), 200ms);
    auto start = std::chrono::steady_clock::now();
    auto res = c->Do(ctx, Post(srv.URL("/slow")));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kHang);
    ASSERT_FALSE(res.has_value());
    EXPECT_TRUE(errors::Is(res.error(), errors::ErrDeadlineExceeded));
    EXPECT_EQ(res.error().text(), "Post \"" + srv.URL("/slow") + "\": context deadline exceeded");
    cancel();
  }
  {
    auto [ctx, cancel] = context::WithCancel(context::Background());
    // Cancels while the server holds the request.
    std::thread canceller([&srv, cancel = cancel] {
      srv.WaitSlow("cancelled");
      cancel();
    });
    auto start = std::chrono::steady_clock::now();
    auto res = c->Do(ctx, Post(srv.URL("/slow"), "cancelled"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kHang);
    canceller.join();
    ASSERT_FALSE(res.has_value());
    EXPECT_TRUE(errors::IsCanceled(res.error()));
    EXPECT_FALSE(errors::IsDeadline(res.error()));
    // An already cancelled context fails before anything is sent.
    auto again = c->Do(ctx, Post(srv.URL("/ok")));
    ASSERT_FALSE(again.has_value());
    EXPECT_TRUE(errors::IsCanceled(again.error()));
  }
}

TEST(ClientTest, TransportAndBuildErrors) {
  int port = ClosedPort();
  auto c = NewClient();
  std::string refused = "http://127.0.0.1:" + std::to_string(port) + "/x";
  auto res = c->Do(context::Background(), Post(refused));
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().text(), "Post \"" + refused + "\": dial tcp 127.0.0.1:" +
                                    std::to_string(port) + ": connect: connection refused");
  EXPECT_FALSE(errors::IsDeadline(res.error()));
  EXPECT_FALSE(errors::Is(res.error(), ErrBadRequest));

  // A password never shows in an error text.
  auto secret = c->Do(context::Background(),
                      Post("http://u:secret@127.0.0.1:" + std::to_string(port) + "/x"));
  ASSERT_FALSE(secret.has_value());
  EXPECT_NE(secret.error().text().find("u:xxxxx@127.0.0.1"), std::string::npos);
  EXPECT_EQ(secret.error().text().find("secret"), std::string::npos);

  struct Case {
    std::string url;
    std::string want;
  };
  const Case cases[] = {
      {"ftp://h/x", "Post \"ftp://h/x\": unsupported protocol scheme \"ftp\""},
      {"http:///x", "Post \"http:///x\": http: no Host in request URL"},
      {"http://h:1/%zz", "parse \"http://h:1/%zz\": invalid URL escape \"%zz\""},
  };
  for (const auto& tc : cases) {
    auto r = c->Do(context::Background(), Post(tc.url));
    ASSERT_FALSE(r.has_value()) << tc.url;
    EXPECT_TRUE(errors::Is(r.error(), ErrBadRequest)) << tc.url;
    EXPECT_EQ(r.error().text(), tc.want);
  }
}

TEST(ClientTest, HeaderFieldsThatWouldSplitAreRefusedBeforeSending) {
  LocalServer srv;
  auto c = NewClient();
  struct Case {
    std::string name, value, want;
  };
  const Case cases[] = {
      {"X-Key", "secret\r\nX-Evil: 1", "net/http: invalid header field value for \"X-Key\""},
      {"X-Key", "a\nb", "net/http: invalid header field value for \"X-Key\""},
      {"X-Key", std::string("a\0b", 3), "net/http: invalid header field value for \"X-Key\""},
      {"X Key", "v", "net/http: invalid header field name \"X Key\""},
      {"X-Key:", "v", "net/http: invalid header field name \"X-Key:\""},
      {"", "v", "net/http: invalid header field name \"\""},
  };
  for (const auto& tc : cases) {
    Request r = Post(srv.URL("/echo"));
    r.header.Add(tc.name, tc.value);
    auto res = c->Do(context::Background(), r);
    ASSERT_FALSE(res.has_value()) << tc.want;
    EXPECT_TRUE(errors::Is(res.error(), ErrBadRequest));
    EXPECT_EQ(res.error().text(), "Post \"" + srv.URL("/echo") + "\": " + tc.want);
    EXPECT_EQ(res.error().text().find("secret"), std::string::npos);
  }
  EXPECT_TRUE(srv.ports().empty());  // nothing was sent

  // A tab and bytes above ASCII (a Chinese user name) are fine.
  Request ok = Post(srv.URL("/ok"));
  ok.header.Add("X-User", "a\tb 用户");
  auto res = c->Do(context::Background(), ok);
  ASSERT_TRUE(res.has_value()) << res.error().text();
  EXPECT_EQ(res->status, 200);
}

TEST(ClientTest, ReusesConnectionsAndServesManyThreads) {
  LocalServer srv;
  // Eighty exchanges at once queue up on a loaded machine: no time-out of
  // theirs may fire.
  auto c = NewClient(60s);
  for (int i = 0; i < 3; ++i) {
    auto res = c->Do(context::Background(), Post(srv.URL("/echo"), "x"));
    ASSERT_TRUE(res.has_value());
  }
  auto ports = srv.ports();
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_EQ(ports[1], ports[2]);

  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 10; ++j) {
        auto res = c->Do(context::Background(), Post(srv.URL("/ok")));
        if (res && res->status == 200 && res->body == "{}") ok++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 80);
}

// A forked child dials connections of its own, never writing on (or
// closing) one its parent keeps open.
TEST(ClientTest, AForkedChildNeverSharesTheParentsConnections) {
  LocalServer srv;
  auto c = NewClient();
  auto echo = [&](const std::string& who) {
    auto res = c->Do(context::Background(), Post(srv.URL("/echo"), who));
    return res.has_value() && res->body == "echo:" + who;
  };
  ASSERT_TRUE(echo("parent"));
  pid_t pid = testsupport::ForkChild([&] { return echo("child") && echo("child") ? 0 : 1; });
  ASSERT_EQ(testsupport::ReapChild(pid, std::chrono::steady_clock::now() + 30s), "");
  ASSERT_TRUE(echo("parent"));
  auto ports = srv.ports();
  ASSERT_EQ(ports.size(), 4u);
  EXPECT_NE(ports[1], ports[0]);
  EXPECT_EQ(ports[2], ports[1]);
  EXPECT_EQ(ports[3], ports[0]);
}

// A peer that answers a GET and keeps the connection open, and reads any
// other request and drops the connection without a word: the kept-alive
// connection dies under the request that follows the GET.
class DroppingPeer {
 public:
  DroppingPeer()
      : peer_([](fakes::WebSocketPeer& p) {
          fakes::UpgradeRequest req;
          while (p.ReadUpgrade(&req) && req.request_line.starts_with("GET ")) {
            if (!p.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}")) return;
            req = {};
          }
          p.Close();
        }) {}
  std::string URL(const std::string& path) const { return peer_.BaseURL() + path; }
  // Requests received with this method.
  size_t Received(std::string_view method) const {
    size_t n = 0;
    for (const auto& u : peer_.Upgrades()) n += u.request_line.starts_with(std::string(method) + " ");
    return n;
  }

 private:
  fakes::FakeWebSocketServer peer_;
};

TEST(ClientTest, AnAtMostOnceRequestIsNeverRepeated) {
  for (bool once : {false, true}) {
    DroppingPeer peer;
    auto c = NewClient();
    Request get;
    get.method = "GET";
    get.url = peer.URL("/health");
    auto health = c->Do(context::Background(), get);
    ASSERT_TRUE(health.has_value()) << health.error().text();
    Request order = Post(peer.URL("/orders"), R"({"id":"A1"})");
    order.at_most_once = once;
    auto res = c->Do(context::Background(), order);
    ASSERT_FALSE(res.has_value()) << once;
    EXPECT_EQ(res.error().text(), "Post \"" + peer.URL("/orders") + "\": Empty reply from server");
    EXPECT_TRUE(errors::Is(res.error(), ErrUnanswered)) << once;
    // Without the mark libcurl sends the request again on a new connection.
    EXPECT_EQ(peer.Received("POST"), once ? 1u : 2u) << once;
    // Queries still reuse the kept connection.
    auto again = c->Do(context::Background(), get);
    ASSERT_TRUE(again.has_value()) << again.error().text();
  }
}

// Whether a failure says the request may have reached the peer.
TEST(ClientTest, FailuresTellWhetherTheRequestWentOut) {
  LocalServer srv;
  DroppingPeer peer;
  auto c = NewClient();
  const context::Context background = context::Background();
  auto [awaiting, end_awaiting] = context::WithCancel(background);
  auto [done, cancel_done] = context::WithCancel(background);
  cancel_done();
  struct Case {
    const char* name;
    std::string url;
    const context::Context& ctx;
    bool went_out;
  };
  const Case cases[] = {
      {"refused", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x", background, false},
      {"canceled before the start", srv.URL("/ok"), done, false},
      {"dropped", peer.URL("/orders"), background, true},
      {"context ended while awaiting the reply", srv.URL("/slow"), awaiting, true},
  };
  // Ends the last case's context once the server holds its request.
  std::thread ender([&srv, end = end_awaiting] {
    srv.WaitSlow("{}");
    end();
  });
  for (const auto& tc : cases) {
    Request r = Post(tc.url);
    r.at_most_once = true;
    auto res = c->Do(tc.ctx, r);
    EXPECT_FALSE(res.has_value()) << tc.name;
    if (res.has_value()) continue;
    EXPECT_EQ(errors::Is(res.error(), ErrUnanswered), tc.went_out) << tc.name << ": " << res.error().text();
  }
  ender.join();
}

TEST(ClientTest, ExtraRootsMustHoldACertificate) {
  auto missing = Client::New({.extra_roots_file = "/nonexistent/roots.pem"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "open /nonexistent/roots.pem: no such file or directory");

  char path[] = "/tmp/roots_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "not a certificate\n", 18), 18);
  close(fd);
  auto empty = Client::New({.extra_roots_file = path});
  unlink(path);
  ASSERT_FALSE(empty.has_value());
  EXPECT_NE(empty.error().text().find("no PEM certificate found"), std::string::npos);
  EXPECT_TRUE(errors::Is(empty.error(), ErrNoCertificate));

  auto no_pem = Client::New({.extra_roots_pem = "-----BEGIN NOTHING-----\n"});
  ASSERT_FALSE(no_pem.has_value());
  EXPECT_TRUE(errors::Is(no_pem.error(), ErrNoCertificate));
}

// A request without a body carries no body headers, whatever its method,
// and its path goes out as built.
TEST(ClientTest, BodylessMethodsAndPathsGoOutAsBuilt) {
  httplib::Server srv;
  std::mutex mu;
  std::vector<std::string> seen;
  auto record = [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    seen.push_back(req.method + " " + req.target + " type=" + req.get_header_value("Content-Type") +
                   " length=" + req.get_header_value("Content-Length") + " body=" + req.body);
    res.status = 204;
  };
  srv.Delete(".*", record);
  srv.Get(".*", record);
  srv.Put(".*", record);
  testsupport::Patient(srv);
  int port = srv.bind_to_any_port("127.0.0.1");
  std::thread th([&] { srv.listen_after_bind(); });
  while (!srv.is_running()) std::this_thread::sleep_for(1ms);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  auto client = NewClient();
  struct Case {
    std::string method, path, body;
    std::string seen;
  };
  const Case cases[] = {
      {"DELETE", "/v1/orders/..", "", "DELETE /v1/orders/.. type= length= body="},
      {"GET", "/a/./b/../c", "", "GET /a/./b/../c type= length= body="},
      {"DELETE", "/x", "{}", "DELETE /x type=application/x-www-form-urlencoded length=2 body={}"},
      {"PUT", "/x", "", "PUT /x type=application/x-www-form-urlencoded length=0 body="},
  };
  for (const auto& c : cases) {
    Request req;
    req.method = c.method;
    req.url = base + c.path;
    req.body = c.body;
    auto res = client->Do(context::Background(), req);
    ASSERT_TRUE(res.has_value()) << res.error().text();
    EXPECT_EQ(res->status, 204);
  }
  srv.stop();
  th.join();
  ASSERT_EQ(seen.size(), std::size(cases));
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], cases[i].seen);
}

TEST(HeaderTest, SetReplacesEveryFieldOfTheName) {
  Header h;
  h.Add("Accept", "a");
  h.Add("X-Key", "1");
  h.Add("x-key", "2");
  h.Set("X-KEY", "3");
  h.Set("New", "n");
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Accept", "a"}, {"X-KEY", "3"}, {"New", "n"}};
  EXPECT_EQ(h.fields(), want);
  EXPECT_EQ(h.Get("x-key"), "3");
}

TEST(ReadCACertFileTest, TheFileMustHoldACertificate) {
  char dir[] = "/tmp/roots_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string base = dir;
  auto write = [&](const std::string& name, const std::string& text) {
    std::string path = base + "/" + name;
    FILE* f = std::fopen(path.c_str(), "w");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return path;
  };
  const auto& ca = testsupport::TestCA::Shared();
  const std::string good = write("good.pem", "comment\n" + ca.ca_pem() + "trailing\n");
  const std::string junk = write("junk.pem", "-----BEGIN NOTHING-----\nAAAA\n-----END NOTHING-----\n");
  const std::string empty = write("empty.pem", "");
  struct Case {
    std::string path;
    std::string error;  // "" when read
  };
  const Case cases[] = {
      {good, ""},
      {junk, "CA cert \"" + junk + "\" contains no PEM certificate"},
      {empty, "CA cert \"" + empty + "\" contains no PEM certificate"},
      {base + "/none.pem", "read CA cert \"" + base + "/none.pem\": open " + base + "/none.pem: no such file or directory"},
      {base, "read CA cert \"" + base + "\": read " + base + ": is a directory"},
  };
  for (const auto& c : cases) {
    auto pem = ReadCACertFile(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(pem.has_value()) << pem.error().text();
      EXPECT_NE(pem->find(ca.ca_pem()), std::string::npos);
      continue;
    }
    ASSERT_FALSE(pem.has_value()) << c.path;
    EXPECT_EQ(pem.error().text(), c.error);
  }
  EXPECT_TRUE(errors::Is(ReadCACertFile(junk).error(), ErrNoCertificate));
  EXPECT_TRUE(errors::Is(ReadCACertFile(base + "/none.pem").error(), errors::ErrNotExist));
  for (const char* name : {"good.pem", "junk.pem", "empty.pem"}) unlink((base + "/" + name).c_str());
  rmdir(dir);
}

// An HTTPS peer whose certificate a private authority signed: trusted only
// when that authority is added, as a file or as PEM text, and reachable
// without trust when verification is skipped.
TEST(ClientTest, ExtraRootsAreTrustedForHTTPS) {
  const auto& ca = testsupport::TestCA::Shared();
  httplib::SSLServer srv(ca.server_cert(), ca.server_key());
  srv.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  testsupport::Patient(srv);
  int port = srv.bind_to_any_port("127.0.0.1");
  std::thread th([&] { srv.listen_after_bind(); });
  while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Request req;
  req.method = "GET";

  struct Case {
    const char* name;
    ClientOptions options;
    std::string host;
    bool ok;
  };
  const Case cases[] = {
      {"system roots only", {}, "127.0.0.1", false},
      {"roots from a file", {.extra_roots_file = ca.ca_file()}, "127.0.0.1", true},
      {"roots as PEM text", {.extra_roots_pem = ca.ca_pem()}, "localhost", true},
      {"verification skipped", {.insecure_skip_verify = true}, "127.0.0.1", true},
  };
  const std::string warning =
      "warning: TLS certificate verification is disabled; the peer is not authenticated\n";
  for (const auto& c : cases) {
    // Skipping verification is never silent: one line when the client is
    // built, however many requests follow.
    ::testing::internal::CaptureStderr();
    auto client = Client::New(c.options);
    ASSERT_TRUE(client.has_value()) << c.name;
    req.url = "https://" + c.host + ":" + std::to_string(port) + "/ok";
    auto res = (*client)->Do(context::Background(), req);
    auto again = (*client)->Do(context::Background(), req);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              c.options.insecure_skip_verify ? warning : "")
        << c.name;
    EXPECT_EQ(res.has_value(), c.ok) << c.name;
    EXPECT_EQ(again.has_value(), c.ok) << c.name;
    if (res) {
      EXPECT_EQ(res->body, "{}") << c.name;
    }
  }
  srv.stop();
  th.join();
}

}  // namespace
}  // namespace core::http
