// libFuzzer entry over the files of a published generation. The first byte
// picks the reader, the rest is the file:
//   0  the block type file
//   1  a stored block name through the text decoder; the GB18030 reading of
//      the same bytes in two pieces must equal the reading in one
//   2  the calendar file, through both calendar queries
//   3  the CURRENT pointer, resolved and described
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/context/context.h"
#include "market-sdk/datafeed/blocks/internal.h"
#include "market-sdk/datafeed/reference/reference.h"
#include "market-sdk/internal/filesync/store.h"

namespace blocks = market_sdk::blocks;
namespace reference = market_sdk::reference;

namespace {

void writeFile(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// A generations root for the whole run, with one generation "g"; removed
// at exit.
struct root {
  root() {
    char tmpl[] = "/tmp/ravu-generation-fuzz-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    path = tmpl;
    if (::mkdir((path + "/generations").c_str(), 0700) != 0 ||
        ::mkdir((path + "/generations/g").c_str(), 0700) != 0) {
      std::abort();
    }
  }
  ~root() {
    ::unlink((path + "/generations/g/notrade_day.txt").c_str());
    ::unlink((path + "/generations/CURRENT").c_str());
    ::rmdir((path + "/generations/g").c_str());
    ::rmdir((path + "/generations").c_str());
    ::rmdir(path.c_str());
  }
  std::string path;
};

const root& theRoot() {
  static const root r;
  return r;
}

void sysBlocks(std::string_view doc) {
  blocks::Dictionary dict;
  blocks::loader l(&dict, "g");
  blocks::constituentPool pool{{"34|000300", {"sh600519", "sz000001"}}};
  blocks::textDecoder text;
  (void)blocks::loadSysBlocks(core::context::Background(), std::string(doc), l, pool, text);
  l.finalise();
}

void name(std::string_view raw) {
  blocks::textDecoder text;
  (void)text.decodeText(raw);
  std::string whole, pieces;
  if (!text.fromGB18030(raw, true, &whole)) return;
  const size_t cut = raw.empty() ? 0 : static_cast<unsigned char>(raw[0]) % (raw.size() + 1);
  if (!text.fromGB18030(raw.substr(0, cut), false, &pieces) ||
      !text.fromGB18030(raw.substr(cut), true, &pieces)) {
    std::abort();
  }
  if (pieces != whole) std::abort();
}

void calendar(std::string_view file) {
  const root& r = theRoot();
  writeFile(r.path + "/generations/CURRENT", "g\n");
  writeFile(r.path + "/generations/g/notrade_day.txt", file);
  auto gen = reference::OpenGenerations(r.path);
  if (!gen) std::abort();
  auto store = reference::NewFileStore(*gen);
  if (!store) std::abort();
  const core::context::Context bg = core::context::Background();
  (void)store->TradingCalendar(bg, {"2024-06-14", 0});
  (void)store->TradingDay(bg, "2024-06-15");
}

void pointer(std::string_view content) {
  const root& r = theRoot();
  writeFile(r.path + "/generations/CURRENT", content);
  auto store = market_sdk::filesync::NewStore(r.path);
  if (!store) std::abort();
  (void)store->Current();
  (void)store->Describe();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: sysBlocks(in); break;
    case 1: name(in); break;
    case 2: calendar(in); break;
    default: pointer(in); break;
  }
  return 0;
}
