#include "core/http/client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "core/file/file.h"
#include "core/fmt/fmt.h"
#include "core/forking/forking.h"
#include "core/openssl/openssl.h"
#include "core/text/escape.h"
#include "core/text/unicode.h"
#include "core/url/url.h"

namespace core::http {

const errors::Kind ErrBadRequest{"http: bad request"};
const errors::Kind ErrNoCertificate{"no PEM certificate found"};
const errors::Kind ErrUnanswered{"http: request sent without a complete reply"};

void Header::Add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void Header::Set(std::string name, std::string value) {
  std::erase_if(fields_, [&name](const auto& f) {
    return text::ASCIIToLower(f.first) == text::ASCIIToLower(name);
  });
  fields_.emplace_back(std::move(name), std::move(value));
}

std::string Header::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (text::ASCIIToLower(k) == text::ASCIIToLower(name)) return v;
  }
  return "";
}

bool Header::Has(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (text::ASCIIToLower(k) == text::ASCIIToLower(name)) return true;
  }
  return false;
}

namespace {

// What curl does for a TLS transfer calls OpenSSL: each such step holds it
// (withOpenSSLIf), and is refused, not run, once a host shut OpenSSL down.
template <class Step>
bool withOpenSSLIf(bool tls, Step&& step) {
  std::optional<openssl::Use> openssl;
  if (tls && !openssl.emplace()) return false;
  step();
  return true;
}

// Transfer handles kept per client: an easy handle with its own multi handle,
// whose connection cache keeps connections open between requests. A forked
// child never uses nor cleans up a handle of its parent's (it would share
// the parent's connections, or close them with a TLS close_notify). A handle
// is for TLS transfers or for plain ones, never both: closing what a TLS
// handle holds needs OpenSSL, which a host may have shut down, while a
// plain one needs none. A TLS handle met after that is abandoned.
struct Handle {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  bool tls = false;
  uint64_t generation = forking::Generation();

  bool Inherited() const { return generation != forking::Generation(); }
  void Cleanup() {
    const bool cleaned = !Inherited() && withOpenSSLIf(tls, [this] {
      curl_multi_cleanup(multi);
      curl_easy_cleanup(easy);
    });
    if (!cleaned) Abandon();
  }
  void Abandon() {
    forking::Abandon(easy);
    forking::Abandon(multi);
  }
};

constexpr size_t kMaxIdleHandles = 16;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};

// Appends every certificate of a PEM text; returns how many there were.
size_t parsePEMRoots(std::string_view pem, std::vector<std::unique_ptr<X509, X509Deleter>>* out) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  size_t n = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    out->emplace_back(cert);
    ++n;
  }
  BIO_free(bio);
  ERR_clear_error();
  return n;
}

// State of one exchange, seen by the curl callbacks.
struct Transfer {
  CURL* easy = nullptr;
  const Request* request = nullptr;
  Response response;
  bool saw_status_line = false;
  bool sent = false;  // the request started to go out
};

// Called once the connection is ready, right before the request is written.
int OnPrereq(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->sent = true;
  return CURL_PREREQFUNC_OK;
}

// Lets a failure match ErrUnanswered besides its own kind.
struct unanswered final : errors::Detail {
  bool Matches(const errors::Kind& kind) const override { return &kind == &ErrUnanswered; }
};

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  long code = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
  size_t cap = (code >= 200 && code <= 299) ? t->request->max_body : t->request->max_error_body;
  std::string& body = t->response.body;
  size_t room = body.size() < cap ? cap - body.size() : 0;
  if (len > room) {
    body.append(data, room);
    t->response.truncated = true;
    return 0;  // stops the transfer: nothing past the cap is read
  }
  body.append(data, len);
  return len;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    // A new reply block (an interim 1xx reply came first): start over.
    t->response.header.Clear();
    t->saw_status_line = true;
    return len;
  }
  if (line.empty() || line[0] == ' ' || line[0] == '\t') return len;
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string name(line.substr(0, colon));
  std::string value(text::TrimSpace(line.substr(colon + 1)));
  t->response.header.Add(std::move(name), std::move(value));
  return len;
}

// Header fields that would split into other fields or lines on the wire (a
// line break, a NUL, any other control byte but the tab) are refused, as are
// names that are not plain tokens.
bool ValidFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= ' ' || c == ':' || c >= 0x7f) return false;
  }
  return true;
}

bool ValidFieldValue(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < ' ' && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// "POST" -> "Post", as the exchange's errors name the method.
std::string MethodOp(std::string_view method) {
  if (method.empty()) return "Get";
  std::string op(1, method[0]);
  op += text::ASCIIToLower(method.substr(1));
  return op;
}

}  // namespace

struct Client::Impl {
  ClientOptions options;
  std::vector<std::unique_ptr<X509, X509Deleter>> roots;
  std::mutex mu;
  std::vector<Handle> idle;

  ~Impl() {
    for (auto& h : idle) h.Cleanup();
    if (!withOpenSSLIf(!roots.empty(), [this] { roots.clear(); })) {
      for (auto& cert : roots) (void)cert.release();  // kept: freeing needs OpenSSL
    }
  }

  // A kept handle of the kind (TLS or plain), else a new one.
  Handle Acquire(bool tls) {
    {
      std::lock_guard lock(mu);
      for (size_t i = idle.size(); i-- > 0;) {
        if (idle[i].tls != tls) continue;
        Handle h = idle[i];
        idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(i));
        if (!h.Inherited()) return h;
        h.Cleanup();
      }
    }
    Handle h;
    h.easy = curl_easy_init();
    h.multi = curl_multi_init();
    h.tls = tls;
    return h;
  }

  void Release(Handle h) {
    {
      std::lock_guard lock(mu);
      if (idle.size() < kMaxIdleHandles) {
        idle.push_back(h);
        return;
      }
    }
    h.Cleanup();
  }

  static CURLcode AddRoots(CURL*, void* ssl_ctx, void* user) {
    auto* self = static_cast<Impl*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    for (const auto& cert : self->roots) X509_STORE_add_cert(store, cert.get());
    return CURLE_OK;
  }
};

errors::Result<std::string> ReadCACertFile(const std::string& path) {
  auto read = file::ReadFile(path);
  if (!read) return errors::Fail(fmt::Errorf("read CA cert %q: %w", path, read.error()));
  std::string pem = std::move(*read);
  std::vector<std::unique_ptr<X509, X509Deleter>> certs;
  if (pem.size() > static_cast<size_t>(INT_MAX) || parsePEMRoots(pem, &certs) == 0) {
    return errors::Fail(errors::Error::Make(
        fmt::Sprintf("CA cert %q contains no PEM certificate", path), &ErrNoCertificate, nullptr));
  }
  return pem;
}

void InitNow() { GlobalInit(); }

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() = default;

std::chrono::milliseconds Client::timeout() const { return impl_->options.timeout; }

errors::Result<std::shared_ptr<Client>> Client::New(ClientOptions options) {
  GlobalInit();
  auto impl = std::make_unique<Impl>();
  if (!options.extra_roots_file.empty()) {
    auto pem = file::ReadFile(options.extra_roots_file);
    RETURN_IF_ERROR(pem);
    BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(std::min<size_t>(pem->size(), INT_MAX)));
    if (bio == nullptr) return errors::Fail(errors::Error::New("trusted roots: out of memory"));
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) impl->roots.emplace_back(cert);
    BIO_free(bio);
    ERR_clear_error();
    if (impl->roots.empty()) {
      return errors::Fail(errors::Error::Make(
          fmt::Sprintf("trusted roots %s: no PEM certificate found", options.extra_roots_file),
          &ErrNoCertificate, nullptr));
    }
  }
  if (!options.extra_roots_pem.empty()) {
    if (parsePEMRoots(options.extra_roots_pem, &impl->roots) == 0) {
      return errors::Fail(errors::Error::Make("trusted roots: no PEM certificate found",
                                              &ErrNoCertificate, nullptr));
    }
  }
  if (options.insecure_skip_verify) {
    std::fputs("warning: TLS certificate verification is disabled; the peer is not authenticated\n",
               stderr);
  }
  impl->options = std::move(options);
  return std::shared_ptr<Client>(new Client(std::move(impl)));
}

errors::Result<Response> Client::Do(const context::Context& ctx, const Request& request) {
  GlobalInit();
  const std::string op = MethodOp(request.method);

  auto parsed = url::Parse(request.url);
  if (!parsed) {
    return errors::Fail(errors::Join(parsed.error().text(), &ErrBadRequest, parsed.error()));
  }
  const std::string shown = parsed->Redacted();
  bool sent = false;
  auto fail = [&](std::string reason, const errors::Kind* kind, const errors::Error* cause) {
    static const auto kUnanswered = std::make_shared<const unanswered>();
    return errors::Fail(errors::Error::Make(fmt::Sprintf("%s %q: %s", op, shown, reason), kind,
                                            cause, sent ? kUnanswered : nullptr));
  };
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return fail(fmt::Sprintf("unsupported protocol scheme %q", parsed->scheme), &ErrBadRequest,
                nullptr);
  }
  if (parsed->host.empty()) return fail("http: no Host in request URL", &ErrBadRequest, nullptr);
  for (const auto& [k, v] : request.header.fields()) {
    if (!ValidFieldName(k)) {
      return fail(fmt::Sprintf("net/http: invalid header field name %q", k), &ErrBadRequest,
                  nullptr);
    }
    if (!ValidFieldValue(v)) {
      return fail(fmt::Sprintf("net/http: invalid header field value for %q", k), &ErrBadRequest,
                  nullptr);
    }
  }
  if (auto err = ctx.Err()) return fail(err->text(), nullptr, &*err);

  // A TLS transfer holds OpenSSL for each step, not the waits between them;
  // a step refused ends the transfer, and its handle is abandoned.
  const bool tls = parsed->scheme == "https";
  Handle h = impl_->Acquire(tls);
  if (h.easy == nullptr || h.multi == nullptr) {
    impl_->Release(h);
    return fail("cannot create a transfer handle", nullptr, nullptr);
  }
  CURL* easy = h.easy;
  curl_easy_reset(easy);

  Transfer t;
  t.easy = easy;
  t.request = &request;

  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  for (const auto& [k, v] : request.header.fields()) {
    headers = curl_slist_append(headers, (k + ": " + v).c_str());
  }
  // Large bodies would otherwise wait for a "100 Continue" that many peers never send.
  headers = curl_slist_append(headers, "Expect:");

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, OnPrereq);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &t);
  // libcurl repeats a request whose reused connection dies under it; on a
  // connection of its own a request is never repeated.
  if (request.at_most_once) curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  if (impl_->options.timeout.count() > 0) {
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(impl_->options.timeout.count()));
  }
  // The path goes out as built: "." and ".." segments are not folded away.
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  const std::string method = request.method.empty() ? "GET" : request.method;
  const bool withBody = !request.body.empty() || method == "POST" || method == "PUT" ||
                        method == "PATCH";
  if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (method == "GET" || !withBody) {
    // Without a body: no Content-Length and no form Content-Type either.
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    if (method != "GET") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (impl_->options.insecure_skip_verify) {
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
  } else if (!impl_->roots.empty()) {
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Impl::AddRoots);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, impl_.get());
  }

  CURLM* multi = h.multi;
  curl_multi_add_handle(multi, easy);
  bool aborted = false;
  bool shutDown = false;
  {
    // Wake the poll below as soon as the caller cancels or its deadline passes.
    context::Registration wake = ctx.OnDone([multi] { curl_multi_wakeup(multi); });
    int running = 1;
    while (true) {
      if (!withOpenSSLIf(tls, [&] { curl_multi_perform(multi, &running); })) {
        shutDown = true;
        break;
      }
      if (running == 0) break;
      if (ctx.Done()) {
        aborted = true;
        break;
      }
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    wake.Stop();
  }
  CURLcode rc = CURLE_OK;
  if (!aborted && !shutDown) {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) rc = msg->data.result;
    }
  }
  long os_errno = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  const bool removed = !shutDown && withOpenSSLIf(tls, [&] { curl_multi_remove_handle(multi, easy); });
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  if (removed) {
    impl_->Release(h);
  } else {
    h.Abandon();
  }
  sent = t.sent;

  if (shutDown) {
    const errors::Error why = openssl::ShutDown();
    return fail(why.text(), nullptr, &why);
  }
  if (aborted) {
    auto err = ctx.Err();
    std::string reason = err ? err->text() : "context canceled";
    if (err) return fail(reason, nullptr, &*err);
    return fail(reason, &errors::ErrCanceled, nullptr);
  }
  if (rc == CURLE_WRITE_ERROR && t.response.truncated) rc = CURLE_OK;
  if ((rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR) && status > 0) {
    t.response.status = static_cast<int>(status);
    t.response.body_error = errors::Error(errors::ErrUnexpectedEOF);
    return std::move(t.response);
  }
  if (rc != CURLE_OK) {
    // libcurl's message may quote the peer (a certificate's subject name,
    // say): only the program's own line breaks may start a line.
    std::string detail = text::EscapeControl(errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc));
    switch (rc) {
      case CURLE_OPERATION_TIMEDOUT:
        return fail(t.saw_status_line
                        ? "context deadline exceeded (Client.Timeout or context cancellation "
                          "while reading body)"
                        : "context deadline exceeded (Client.Timeout exceeded while awaiting "
                          "headers)",
                    &errors::ErrTimeout, nullptr);
      case CURLE_COULDNT_CONNECT: {
        std::string port = parsed->Port();
        if (port.empty()) port = parsed->scheme == "https" ? "443" : "80";
        std::string host = parsed->Hostname();
        if (host.find(':') != std::string::npos) host = "[" + host + "]";
        if (os_errno != 0) {
          return fail(fmt::Sprintf("dial tcp %s:%s: connect: %s", host, port,
                                   errors::ErrnoText(static_cast<int>(os_errno))),
                      nullptr, nullptr);
        }
        return fail(detail, nullptr, nullptr);
      }
      case CURLE_COULDNT_RESOLVE_HOST:
        return fail(fmt::Sprintf("dial tcp: lookup %s: no such host", text::EscapeControl(parsed->Hostname())),
                    nullptr, nullptr);
      case CURLE_URL_MALFORMAT:
      case CURLE_UNSUPPORTED_PROTOCOL:
        return fail(detail, &ErrBadRequest, nullptr);
      default:
        return fail(detail, nullptr, nullptr);
    }
  }
  t.response.status = static_cast<int>(status);
  return std::move(t.response);
}

}  // namespace core::http
