/*
 * Runs an HTTP or HTTPS server on a loopback port that answers with scripted replies and records
 * what it receives. Each request passes through Handle, which copies it, asks the guard, otherwise
 * takes a reply from Next, records the request and waits out any delay before filling the
 * response. Scripts, records and the stopping flag share one mutex, so tests can change replies
 * while requests are being served. Stop raises the flag before it stops the server, so delayed
 * handlers wake up instead of holding back the join.
 */
#include "testing/fake_http_station/fake_http_station.h"

#include <httplib.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "testing/patience/patience.h"
#include "testing/ports/ports.h"
#include "testing/test_ca/test_ca.h"

// The fakes serve through the distribution's cpp-httplib, a shared library
// built without ThreadSanitizer: the sanitizer cannot see the library's own
// synchronisation and reports its internal copies as races when requests are
// served on several of its threads at once. Our code is checked; its is not.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\n";
}

namespace fakes {

// Names match regardless of case, and the first match wins. An absent header and an empty one both
// give "".
std::string Recorded::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return "";
}

struct FakeHttpStation::Impl {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  bool tls = false;

  // Guards the stopping flag, the scripts, the records and the guard. The server, port and tls
  // fields above are set during construction and read without it.
  mutable std::mutex mu;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::map<std::string, Reply> standing;
  std::map<std::string, std::deque<Reply>> queued;
  std::vector<Recorded> requests;
  std::function<std::optional<Reply>(const Recorded&)> guard;

  // Queued replies are used up first, one per request, then the standing reply repeats. With A
  // standing and B, C queued, four requests get B, C, A, A.
  Reply Next(const std::string& path) {
    std::lock_guard lock(mu);
    auto q = queued.find(path);
    if (q != queued.end() && !q->second.empty()) {
      Reply r = std::move(q->second.front());
      q->second.pop_front();
      return r;
    }
    auto s = standing.find(path);
    if (s != standing.end()) return s->second;
    Reply none;
    none.status = 404;
    // Handle sets content when either the body or the type is non-empty, so a bare 404 needs the
    // type cleared.
    none.content_type.clear();
    return none;
  }

  void Handle(const httplib::Request& req, httplib::Response& res) {
    Recorded rec;
    rec.method = req.method;
    rec.path = req.path;
    rec.target = req.target;
    rec.body = req.body;
    rec.client_port = req.remote_port;
    for (const auto& [k, v] : req.headers) rec.headers.emplace_back(k, v);
    // The guard is copied under the lock but called after its release, so it may call station
    // methods that take the same non-recursive mutex.
    std::function<std::optional<Reply>(const Recorded&)> check;
    {
      std::lock_guard lock(mu);
      check = guard;
    }
    std::optional<Reply> guarded = check ? check(rec) : std::nullopt;
    Reply reply = guarded ? std::move(*guarded) : Next(req.path);
    {
      std::unique_lock lock(mu);
      // Recording comes before the delay, so a test can see a request whose reply is still held
      // back.
      requests.push_back(std::move(rec));
      if (reply.delay.count() > 0) {
        // The wait releases the mutex, so other requests go on meanwhile. The predicate also ends
        // it at once if stopping was already set.
        stopping_cv.wait_for(lock, reply.delay, [this] { return stopping; });
      }
    }
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k.c_str(), v);
    if (reply.cut_after) {
      // The response announces the full body size but delivers only the first cut bytes: with a
      // body of 10 and cut_after 4, the client is promised 10, gets 4 and loses the connection.
      // The size must be read before the body is moved away below.
      size_t cut = std::min(*reply.cut_after, reply.body.size());
      // The library calls the provider after Handle has returned, so the body needs shared
      // ownership to outlive reply.
      auto body = std::make_shared<std::string>(std::move(reply.body));
      res.set_content_provider(
          body->size(), reply.content_type.empty() ? "text/plain" : reply.content_type,
          [body, cut](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset < cut) sink.write(body->data() + offset, cut - offset);
            return false;  // drops the connection with the body unfinished
          });
      return;
    }
    if (!reply.body.empty() || !reply.content_type.empty()) {
      res.set_content(reply.body, reply.content_type.empty() ? "text/plain" : reply.content_type);
    }
  }
};

FakeHttpStation::FakeHttpStation() : impl_(std::make_unique<Impl>()) {
  Start(std::make_unique<httplib::Server>());
}

FakeHttpStation::FakeHttpStation(const testsupport::TestCA& tls) : impl_(std::make_unique<Impl>()) {
  // Start does not look at this flag; BaseURL uses it to choose the scheme.
  impl_->tls = true;
  Start(std::make_unique<httplib::SSLServer>(tls.server_cert(), tls.server_key()));
}

void FakeHttpStation::Start(std::unique_ptr<httplib::Server> server) {
  impl_->server = std::move(server);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    impl_->Handle(req, res);
  };
  httplib::Server& s = *impl_->server;
  s.Post(".*", handler);
  s.Get(".*", handler);
  s.Put(".*", handler);
  s.Delete(".*", handler);
  testsupport::Patient(s);
  // Binding before the thread starts means the port is known when the constructor returns.
  impl_->port = s.bind_to_any_port("127.0.0.1");
  // The constructor then waits for the server to run, because stop() acts on a running server and
  // an early Stop could otherwise block in join.
  impl_->thread = std::thread([&s] { s.listen_after_bind(); });
  while (!s.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpStation::~FakeHttpStation() { Stop(); }

std::string FakeHttpStation::BaseURL() const {
  return (impl_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(impl_->port);
}

int FakeHttpStation::port() const { return impl_->port; }

void FakeHttpStation::SetReply(const std::string& path, Reply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->standing[path] = std::move(reply);
}

void FakeHttpStation::QueueReply(const std::string& path, Reply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->queued[path].push_back(std::move(reply));
}

void FakeHttpStation::SetGuard(std::function<std::optional<Reply>(const Recorded&)> guard) {
  std::lock_guard lock(impl_->mu);
  impl_->guard = std::move(guard);
}

// Returns copies, so the result stays valid while the server records more. An empty path selects
// every request.
std::vector<Recorded> FakeHttpStation::Requests(const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  if (path.empty()) return impl_->requests;
  std::vector<Recorded> out;
  for (const auto& r : impl_->requests) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

size_t FakeHttpStation::Hits(const std::string& path) const { return Requests(path).size(); }

void FakeHttpStation::ClearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->requests.clear();
}

void FakeHttpStation::Stop() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->stopping_cv.notify_all();
  impl_->server->stop();
  // After the first join the thread is no longer joinable, so the destructor can call Stop again
  // after a test has done so.
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeHttpStation::ClosedURL() {
  return "http://127.0.0.1:" + std::to_string(RefusingPort());
}

}  // namespace fakes
