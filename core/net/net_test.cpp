/*
 * Exercises Dial, Listener, Conn and BufferedReader over real loopback sockets. Several tests take
 * a connected client and server from Connect and act on one end while checking the other.
 * Blackhole supplies an address where connecting stalls, which the tests of Dial's time limit and
 * cancellation need. To end a blocked call, a test sleeps briefly in one thread and then cancels
 * or closes while another thread waits. Errors are checked by category and, where the wording
 * matters, by text.
 */
#include "core/net/net.h"
#include "testing/patience/patience.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

namespace core::net {
namespace {

using namespace std::chrono_literals;
using context::Background;

// Far past every time limit the tests set: only a call that overlooked its
// limit takes this long.
constexpr auto kHang = testsupport::kPatience;

// Owns all three sockets. Tests reset server to play a peer that leaves.
struct Pair {
  std::unique_ptr<Listener> listener;
  std::unique_ptr<Conn> client;
  std::unique_ptr<Conn> server;
};

Pair Connect() {
  Pair p;
  auto l = Listener::Listen("127.0.0.1:0");
  EXPECT_TRUE(l.has_value());
  p.listener = std::move(*l);
  // The kernel completes the handshake and queues the connection, so Dial returns before Accept is
  // called and one thread is enough.
  auto c = Dial(Background(), p.listener->Addr(), 2s);
  EXPECT_TRUE(c.has_value()) << c.error().text();
  p.client = std::move(*c);
  auto s = p.listener->Accept();
  EXPECT_TRUE(s.has_value());
  p.server = std::move(*s);
  return p;
}

// A view without a copy: the characters must outlive the call that uses it.
std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A listener with a full accept queue: further connects hang in SYN retries.
struct Blackhole {
  int fd = -1;
  int fillers[2] = {-1, -1};
  std::string addr;
  Blackhole() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 0);
    // The bind asked for port 0, so the chosen port is read back into the same struct, which the
    // fillers then connect to.
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    addr = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    // Fill the queue (a backlog of 0 still holds one connection).
    for (int& filler : fillers) {
      // Non-blocking because a connect to the full queue may not finish, and would otherwise hang
      // the constructor.
      filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The queue is full once the first has connected.
    pollfd connected{fillers[0], POLLOUT, 0};
    EXPECT_EQ(poll(&connected, 1, static_cast<int>(std::chrono::milliseconds(kHang).count())), 1);
  }
  ~Blackhole() {
    for (int filler : fillers) close(filler);
    close(fd);
  }
};

TEST(NetTest, RoundTripAndEndOfStream) {
  Pair p = Connect();
  ASSERT_TRUE(p.client->Write(Background(), Bytes("hello world")));
  uint8_t buf[11];
  ASSERT_TRUE(p.server->ReadFull(Background(), buf));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 11), "hello world");

  // The peer writes three bytes and leaves: a five-byte ReadFull ends part-way.
  ASSERT_TRUE(p.server->Write(Background(), Bytes("abc")));
  // The server has read all it was sent, so closing it ends the stream normally, after "abc",
  // instead of resetting the connection.
  p.server.reset();
  uint8_t five[5];
  auto st = p.client->ReadFull(Background(), five);
  ASSERT_FALSE(st);
  EXPECT_TRUE(errors::Is(st.error(), errors::ErrUnexpectedEOF));
  // The end of the stream persists, and Read returns it bare, without the usual address prefix.
  auto n = p.client->Read(Background(), five);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text(), "EOF");
}

TEST(NetTest, DialRefused) {
  auto l = Listener::Listen("127.0.0.1:0");
  ASSERT_TRUE(l);
  // Listening and then letting go yields a port that should refuse connections. The address is
  // copied because Addr() returns a reference into the Listener about to be destroyed.
  std::string addr = (*l)->Addr();
  l->reset();
  auto c = Dial(Background(), addr, 2s);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "dial tcp " + addr + ": connect: connection refused");
  const auto* sys = errors::As<errors::SysError>(c.error());
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(sys->errnum, ECONNREFUSED);
  EXPECT_FALSE(errors::IsDeadline(c.error()));
}

TEST(NetTest, DialBadAddress) {
  auto c = Dial(Background(), "127.0.0.1", 1s);
  ASSERT_FALSE(c);
  // The address appears twice, once in the prefix and once in the detail. The failure comes from
  // splitting it, before any lookup or socket.
  EXPECT_EQ(c.error().text(), "dial tcp 127.0.0.1: address 127.0.0.1: missing port in address");
}

TEST(NetTest, DialTimeLimitAndCancellation) {
  Blackhole hole;
  auto start = std::chrono::steady_clock::now();
  auto c = Dial(Background(), hole.addr, 150ms);
  ASSERT_FALSE(c);
  EXPECT_TRUE(errors::IsDeadline(c.error())) << c.error().text();
  // There is no "connect:" part as in the refused case, because the wait ended and not the connect
  // itself.
  EXPECT_EQ(c.error().text(), "dial tcp " + hole.addr + ": i/o timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - start, kHang);

  auto [ctx, cancel] = context::WithCancel(Background());
  std::thread t([cancel = cancel] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  // The 10 s limit lies far beyond the 50 ms cancel, so only the cancellation should end this
  // call.
  auto d = Dial(ctx, hole.addr, 10s);
  t.join();
  ASSERT_FALSE(d);
  EXPECT_TRUE(errors::IsCanceled(d.error())) << d.error().text();
  EXPECT_FALSE(errors::IsDeadline(d.error()));

  // A context already ended refuses at once.
  auto e = Dial(ctx, hole.addr, 10s);
  ASSERT_FALSE(e);
  EXPECT_TRUE(errors::IsCanceled(e.error()));
}

TEST(NetTest, ReadEndsWithContext) {
  Pair p = Connect();
  uint8_t buf[4];
  struct Case {
    const char* name;
    bool cancel;
  };
  for (Case c : {Case{"deadline", false}, Case{"cancel", true}}) {
    SCOPED_TRACE(c.name);
    // The cancel case gets a distant 10 s deadline so that its thread acts first; the deadline
    // case has no thread and runs out after 80 ms.
    auto [ctx, cancel] = context::WithTimeout(Background(), c.cancel ? 10s : 80ms);
    std::thread t;
    if (c.cancel) {
      t = std::thread([cancel = cancel] {
        std::this_thread::sleep_for(50ms);
        cancel();
      });
    }
    auto n = p.client->Read(ctx, buf);
    // Joined before the assertion, which returns from the test on failure: destroying a thread
    // that is still joinable terminates the process.
    if (t.joinable()) t.join();
    cancel();
    ASSERT_FALSE(n);
    EXPECT_EQ(errors::IsDeadline(n.error()), !c.cancel) << n.error().text();
    EXPECT_EQ(errors::IsCanceled(n.error()), c.cancel);
    EXPECT_TRUE(n.error().text().starts_with("read tcp " + p.client->LocalAddr() + "->" +
                                             p.client->RemoteAddr()));
  }
  // The connection still works afterwards.
  ASSERT_TRUE(p.server->Write(Background(), Bytes("ok")));
  ASSERT_TRUE(p.client->ReadFull(Background(), std::span<uint8_t>(buf, 2)));
}

TEST(NetTest, CloseWakesBlockedReader) {
  Pair p = Connect();
  // Written by the reader thread and looked at only after join, so it needs no lock.
  std::optional<errors::Error> got;
  std::thread reader([&] {
    uint8_t buf[4];
    auto n = p.client->Read(Background(), buf);
    if (!n) got = n.error();
  });
  // Gives the reader time to block. Should it start late, Read finds the flag set and fails with
  // ErrClosed just the same.
  std::this_thread::sleep_for(50ms);
  p.client->Close();
  reader.join();
  ASSERT_TRUE(got);
  EXPECT_TRUE(errors::Is(*got, errors::ErrClosed)) << got->text();
  // Writes after Close fail the same way.
  auto st = p.client->Write(Background(), Bytes("x"));
  ASSERT_FALSE(st);
  EXPECT_TRUE(errors::Is(st.error(), errors::ErrClosed));
}

TEST(NetTest, WriteHasDeadlineAndNoSigpipe) {
  Pair p = Connect();
  // 64 << 20 is 67,108,864 bytes, meant to exceed what the socket buffers hold while nobody reads,
  // so that Write has to wait and meets its 100 ms deadline.
  std::vector<uint8_t> big(64 << 20, 0x55);
  auto [ctx, cancel] = context::WithTimeout(Background(), 100ms);
  size_t written = 0;
  auto st = p.client->Write(ctx, big, &written);
  cancel();
  ASSERT_FALSE(st);
  EXPECT_TRUE(errors::IsDeadline(st.error())) << st.error().text();
  // Part of the data fitted into the buffers before the stall, so the count lies strictly between
  // zero and the full size.
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, big.size());

  // A peer that is gone: the write fails and the process gets no SIGPIPE.
  p.server.reset();
  std::this_thread::sleep_for(20ms);
  errors::Status last;
  // The first writes may succeed before the peer's reset is noticed, so keep trying until one
  // fails. The default Status counts as success, which lets the loop start.
  for (int i = 0; i < 50 && last; i++) last = p.client->Write(Background(), Bytes("more"));
  ASSERT_FALSE(last);
  EXPECT_NE(errors::As<errors::SysError>(last.error()), nullptr) << last.error().text();
}

TEST(NetTest, ListenerCloseWakesAccept) {
  auto l = Listener::Listen("127.0.0.1:0");
  ASSERT_TRUE(l);
  EXPECT_GT((*l)->Port(), 0);
  std::optional<errors::Error> got;
  std::thread t([&] {
    auto c = (*l)->Accept();
    if (!c) got = c.error();
  });
  std::this_thread::sleep_for(50ms);
  (*l)->Close();
  t.join();
  ASSERT_TRUE(got);
  EXPECT_TRUE(errors::Is(*got, errors::ErrClosed));
}

TEST(NetTest, BufferedReaderMixesBytesAndBodies) {
  Pair p = Connect();
  std::string msg = "AB";
  std::string body(10000, 'x');
  // Repeats every 26 bytes, so body[26] is 'a' again; a lost or shifted piece would show up in the
  // comparison, as it would not with one repeated letter.
  for (size_t i = 0; i < body.size(); i++) body[i] = static_cast<char>('a' + i % 26);
  msg += body;
  msg += "Z";
  // All 10003 bytes are written before anything is read, which relies on the socket buffers
  // holding them.
  ASSERT_TRUE(p.server->Write(Background(), Bytes(msg)));
  p.server.reset();
  // The buffer is much smaller than the body, so after "AB" it holds at most 14 body bytes, and
  // ReadFull must join those to bytes read straight from the connection.
  BufferedReader r(*p.client, 16);
  EXPECT_EQ(*r.ReadByte(Background()), 'A');
  EXPECT_EQ(*r.ReadByte(Background()), 'B');
  std::string got(body.size(), '\0');
  ASSERT_TRUE(r.ReadFull(Background(), {reinterpret_cast<uint8_t*>(got.data()), got.size()}));
  EXPECT_EQ(got, body);
  // Shows that the body read stopped exactly at its end and did not swallow the next byte.
  EXPECT_EQ(*r.ReadByte(Background()), 'Z');
  auto end = r.ReadByte(Background());
  ASSERT_FALSE(end);
  EXPECT_TRUE(errors::Is(end.error(), errors::ErrEOF));
  uint8_t two[2];
  // No byte was delivered, so the plain ErrEOF is expected and not ErrUnexpectedEOF.
  auto st = r.ReadFull(Background(), two);
  ASSERT_FALSE(st);
  EXPECT_TRUE(errors::Is(st.error(), errors::ErrEOF));
}

}  // namespace
}  // namespace core::net
