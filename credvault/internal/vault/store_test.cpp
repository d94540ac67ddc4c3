/*
 * Checks how the vault store behaves on disk: where its file lives, its exact text, how older
 * layouts load, which errors damaged files give, and what survives killed or competing writers.
 * The tests build a VaultEnv first, so Load, Save and DataDir work in a private temporary
 * directory. Most write or save secrets.json, load it, then compare both the object and the raw
 * file text. The last two start VAULT_WRITER_HELPER as a separate process, because a kill or a
 * contest between processes cannot be reproduced inside one.
 */
#include "credvault/internal/vault/store.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "core/fmt/fmt.h"
#include "credvault/internal/vault/errors.h"
#include "credvault/internal/vault/files.h"
#include "testing/subprocess/subprocess.h"
#include "testing/vault_env/vault_env.h"

// Passed to posix_spawn, so the helper inherits the variables VaultEnv has set and works on the
// same data directory as the test.
extern char** environ;

namespace credvault::vault {
namespace {

namespace errors = core::errors;
using testing::VaultEnv;

// Gives 0 when stat fails, so a missing path fails the comparison with 0600 or 0700. The mask
// 07777 keeps the setuid, setgid and sticky bits too, so a stray one also shows up as a
// difference.
mode_t storeModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// An unreadable file yields "<missing>", which turns a failed read into a plain text mismatch in
// the test output.
std::string fileText(const std::string& path) { return testsupport::ReadFile(path).value_or("<missing>"); }

// The first case is trimmed and then normalised: "/srv//vault/./x/.." loses the double slash and
// the dot, and "x/.." cancels out, leaving "/srv/vault". A value of only blanks counts as unset
// and falls back to $HOME/.ravu, while a relative path is an error and gets no fallback.
TEST(Store, DataDir) {
  VaultEnv env;
  const struct {
    std::optional<std::string> dir, home;
    std::string want, err;
  } cases[] = {
      {" /srv//vault/./x/.. ", "/h", "/srv/vault", ""},
      {"  \t", "/home/u", "/home/u/.ravu", ""},
      {std::nullopt, "/home/u", "/home/u/.ravu", ""},
      {"rel/dir", "/h", "", "RAVU_CREDVAULT_DIR 必须是绝对路径"},
      {std::nullopt, std::nullopt, "", "找不到用户目录：$HOME is not defined"},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that each override ends with its case and cannot leak into the
    // next one.
    testsupport::ScopedEnv dir("RAVU_CREDVAULT_DIR", c.dir);
    testsupport::ScopedEnv home("HOME", c.home);
    auto got = DataDir();
    if (c.err.empty()) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, c.want);
      EXPECT_EQ(*StorePath(), c.want + "/secrets.json");
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.err);
      // StorePath must hand on DataDir's error text unchanged, with no prefix of its own.
      EXPECT_EQ(StorePath().error().text(), c.err);
    }
  }
}

TEST(Store, MissingFileIsAnEmptyStoreAndSaveCreatesIt) {
  VaultEnv env;
  auto s = Load();
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->Version, 4);
  EXPECT_TRUE(s->Secrets.empty());
  EXPECT_TRUE(s->Defaults.empty());
  EXPECT_FALSE(std::filesystem::exists(env.dir())) << "loading never writes";
  // The directory does not exist at this point, so Save has to create it as well as the file. The
  // modes checked below are those of freshly created items.
  ASSERT_TRUE(s->Save());
  // Empty maps are written as {} and not left out, and the text ends without a newline.
  EXPECT_EQ(fileText(env.path("secrets.json")), "{\n  \"version\": 4,\n  \"secrets\": {},\n  \"defaults\": {}\n}");
  EXPECT_EQ(storeModeOf(env.dir()), 0700u);
  EXPECT_EQ(storeModeOf(env.path("secrets.json")), 0600u);
}

// Pins the file byte for byte. K1 is inserted before A0 but A0 comes first in the text, so output
// is ordered by name. Empty fields are left out, as A0 shows, and <, &, > and U+2028/U+2029 are
// escaped while 中文 stays as it is.
TEST(Store, FileTextIsExact) {
  VaultEnv env;
  Store s;
  // Filled by position: identity, instance, form, account, principal, expiry, note, scheme,
  // cipher, saved time. The initialisers are all string literals, so reordering the struct's
  // string fields would still compile and put values in the wrong place.
  s.Secrets["K1"] = Secret{"search-api-key", "aliyun", "user-token", "alice", "p1", "2026-12-31 23:59",
                           "<a&b> \u2028\u2029中文", "dpapi", "AAAA", "2025-06-01 10:00"};
  s.Secrets["A0"] = Secret{"", "", "token", "", "", "", "", "dpapi", "BBBB", "2025-06-01 10:01"};
  s.Defaults["search-api-key|user-token@aliyun"] = "K1";
  // Save must ignore this value, write 4, and also set the object's own Version back to 4.
  s.Version = 9;
  ASSERT_TRUE(s.Save());
  EXPECT_EQ(s.Version, 4);
  const std::string want =
      "{\n"
      "  \"version\": 4,\n"
      "  \"secrets\": {\n"
      "    \"A0\": {\n"
      "      \"form\": \"token\",\n"
      "      \"scheme\": \"dpapi\",\n"
      "      \"cipher\": \"BBBB\",\n"
      "      \"savedAt\": \"2025-06-01 10:01\"\n"
      "    },\n"
      "    \"K1\": {\n"
      "      \"identity\": \"search-api-key\",\n"
      "      \"instance\": \"aliyun\",\n"
      "      \"form\": \"user-token\",\n"
      "      \"account\": \"alice\",\n"
      "      \"principal\": \"p1\",\n"
      "      \"expiresAt\": \"2026-12-31 23:59\",\n"
      "      \"note\": \"\\u003ca\\u0026b\\u003e \\u2028\\u2029中文\",\n"
      "      \"scheme\": \"dpapi\",\n"
      "      \"cipher\": \"AAAA\",\n"
      "      \"savedAt\": \"2025-06-01 10:00\"\n"
      "    }\n"
      "  },\n"
      "  \"defaults\": {\n"
      "    \"search-api-key|user-token@aliyun\": \"K1\"\n"
      "  }\n"
      "}";
  EXPECT_EQ(fileText(env.path("secrets.json")), want);
  // Closes the round trip: loading undoes the escapes, and encoding the loaded store gives the
  // same bytes again.
  auto back = Load();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Secrets.at("K1").Note, "<a&b> \u2028\u2029中文");
  auto again = encodeStore(*back);
  EXPECT_EQ(*again, want);
}

// Loads one file per layout and compares the upgraded result. A v2 value of a ledger identity is
// named entry-label, as in "search-api-key-a", and the first value becomes the default; a single
// value outside the ledger keeps the entry's name and becomes a token. A v3 dsn with an account
// turns into account-password, and a default naming an unknown secret, like "gone", is dropped.
TEST(Store, VersionsAndUpgrades) {
  VaultEnv env;
  struct Want {
    std::string name, identity, form;
  };
  // A version of 0 marks a case that Load must reject; the other columns are then not looked at.
  const struct {
    std::string what, text;
    int64_t version;
    std::vector<Want> secrets;
    std::map<std::string, std::string> defaults;
  } cases[] = {
      {"v7 read with the v4 layout, version kept in memory",
       R"({"version":7,"secrets":{"K":{"form":"dsn","scheme":"dpapi","cipher":"x","savedAt":"s"}},"defaults":null,"extra":1})",
       7, {{"K", "", "dsn"}}, {}},
      {"keys match without regard to case",
       R"({"VERSION":4,"Secrets":{"K":{"Form":"token","IDENTITY":"i"}},"defaults":{"i|token":"K"}})", 4,
       {{"K", "i", "token"}}, {{"i|token", "K"}}},
      {"v1 name equal to a ledger identity",
       R"({"search-api-key":{"cipher":"c","note":"n","savedAt":"s"},"mine":{"cipher":"d"}})", 4,
       {{"mine", "", "token"}, {"search-api-key-2", "", "token"}}, {}},
      {"v1 when the version is not a number", R"({"version":"4"})", 0, {}, {}},
      {"v2 entry of a ledger identity with two values",
       R"({"version":2,"entries":{"search-api-key":{"type":"token","values":[{"label":"a","scheme":"dpapi","cipher":"1"},{"label":"b","scheme":"dpapi","cipher":"2"}]}}})",
       4, {{"search-api-key-a", "search-api-key", "token"}, {"search-api-key-b", "search-api-key", "token"}},
       {{"search-api-key|token", "search-api-key-a"}}},
      {"v2 dsn entry of a ledger credential",
       R"({"version":2,"entries":{"pg-ostra":{"type":"dsn","values":[{"label":"main","cipher":"1"}]}}})", 4,
       {{"pg-ostra-main", "pg-ostra", "dsn"}}, {{"pg-ostra|dsn", "pg-ostra-main"}}},
      {"v2 other type of a ledger credential",
       R"({"version":2,"entries":{"pg-ostra":{"type":"password","values":[{"label":"main","cipher":"1"}]}}})", 4,
       {{"pg-ostra-main", "pg-ostra", "account-password"}}, {{"pg-ostra|account-password", "pg-ostra-main"}}},
      {"v2 single value outside the ledger",
       R"({"version":2,"entries":{"my-db":{"type":"dsn","values":[{"label":"x","cipher":"1"}]}}})", 4,
       {{"my-db", "", "token"}}, {}},
      {"v3 legacy dsn without account",
       R"({"version":3,"secrets":{"P1":{"identity":"pg-ostra","type":"dsn","cipher":"1"},"P2":{"identity":"pg-ostra","type":"dsn","account":"u","cipher":"2"}},"defaults":{"pg-ostra":"P1","pg-ostra|x":"P2","gone":"nobody"}})",
       4, {{"P1", "pg-ostra", "dsn"}, {"P2", "pg-ostra", "account-password"}},
       {{"pg-ostra|dsn", "P1"}, {"pg-ostra|account-password", "P2"}}},
      {"v3 defaults rebuilding to one slot: the last old key wins",
       R"({"version":3,"secrets":{"A":{"identity":"search-api-key"},"B":{"identity":"search-api-key"}},"defaults":{"search-api-key":"B","search-api-key|old":"A"}})",
       4, {{"A", "search-api-key", "token"}, {"B", "search-api-key", "token"}},
       {{"search-api-key|token", "A"}}},
      {"JSON null", "null", 4, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::create_directories(env.dir());
    // Overwrites the file of the previous case. The path is relative to the temporary directory
    // and names the same file as env.path("secrets.json").
    env.tmp().Write("vault/secrets.json", c.text);
    auto s = Load();
    if (c.version == 0) {
      ASSERT_FALSE(s);
      continue;
    }
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(s->Version, c.version);
    std::vector<Want> got;
    for (const auto& [name, secret] : s->Secrets) got.push_back({name, secret.Identity, secret.Form});
    // Must stop the test on a mismatch, because the loop below indexes c.secrets by position. For
    // the same reason each case lists its secrets in name order.
    ASSERT_EQ(got.size(), c.secrets.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, c.secrets[i].name);
      EXPECT_EQ(got[i].identity, c.secrets[i].identity);
      EXPECT_EQ(got[i].form, c.secrets[i].form);
    }
    EXPECT_EQ(s->Defaults, c.defaults);
    EXPECT_EQ(fileText(env.path("secrets.json")), c.text) << "loading never rewrites the file";
  }
}

// Unlike a missing file, an empty one is an error. Each message carries the file's path and the
// JSON cause, and the damaged text must still be there afterwards so that it can be repaired by
// hand.
TEST(Store, BrokenFilesFailAndStayAsTheyAre) {
  VaultEnv env;
  std::filesystem::create_directories(env.dir());
  const std::string path = env.path("secrets.json");
  const struct {
    std::string text, cause;
  } cases[] = {
      {"not json", "invalid character 'o' in literal null (expecting 'u')"},
      {"", "unexpected end of JSON input"},
      {R"({"version":4,"secrets":{"K":{"form":"to)", "unexpected end of JSON input"},
      {"[1,2]", "json: cannot unmarshal array into value of type map[string]object"},
      {R"({"version":4,"secrets":[]})", "json: cannot unmarshal array into field secrets of type map[string]object"},
      {R"({"version":4,"defaults":"K"})", "json: cannot unmarshal string into field defaults of type map[string]string"},
      {R"({"version":4,"secrets":{"K":{"form":5}}})", "json: cannot unmarshal number 5 into field form of type string"},
      {R"({"version":2,"entries":{"e":{"values":"x"}}})", "json: cannot unmarshal string into field values of type []object"},
  };
  for (const auto& c : cases) {
    env.tmp().Write("vault/secrets.json", c.text);
    auto s = Load();
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error().text(), "密钥库损坏（" + path + "）：" + c.cause) << c.text;
    EXPECT_EQ(fileText(path), c.text);
  }
  // Puts a directory where the file should be. That is a failed read and not a damaged store, so
  // the message has a different prefix.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  auto s = Load();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "读取密钥库失败：read " + path + ": is a directory");
}

TEST(Store, SaveEndsPrivateAndReportsWhereItFailed) {
  VaultEnv env;
  std::filesystem::create_directories(env.dir());
  env.tmp().Write("vault/secrets.json", "{}");
  // Loosens the mode on purpose: Save must end at 0600 whatever the old file's mode was.
  chmod(env.path("secrets.json").c_str(), 0644);
  Store s;
  ASSERT_TRUE(s.Save());
  EXPECT_EQ(storeModeOf(env.path("secrets.json")), 0600u);

  // A data directory that cannot exist: a file stands where a parent should be.
  env.tmp().Write("blocker", "x");
  testsupport::ScopedEnv dir("RAVU_CREDVAULT_DIR", env.tmp().Path("blocker/vault"));
  auto st = s.Save();
  ASSERT_FALSE(st);
  // The message names "blocker", the path component where creation failed, and not the full
  // directory that was asked for.
  EXPECT_EQ(st.error().text(), "建目录失败：mkdir " + env.tmp().Path("blocker") + ": not a directory");
}

// Builds a store whose notes all begin with 256 copies of one letter, 'a' for generation 0 and 'b'
// for 1, so every secret shows which generation it came from. The notes alone exceed 100 KB, which
// gives a kill more time to land during a write.
Store generation(int g) {
  Store s;
  for (int i = 0; i < 400; ++i) {
    Secret secret{"", "", "token", "", "", "", "", "dpapi", "AAAA", "2025-01-01 00:00"};
    secret.Note = std::string(256, static_cast<char>('a' + g)) + std::to_string(i);
    s.Secrets[core::fmt::Sprintf("K%04d", i)] = secret;
  }
  return s;
}

// Starts the helper with an empty stdin and its stdout on a pipe. On success the caller owns the
// read end in out_fd and must close it, and must also wait for the returned pid. A failed pipe or
// spawn returns -1.
pid_t spawnHelper(const std::vector<std::string>& args, int* out_fd) {
  int p[2];
  if (pipe(p) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  posix_spawn_file_actions_addclose(&fa, p[0]);
  std::vector<std::string> argv_text{VAULT_WRITER_HELPER};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into argv_text, so it must be complete before this loop; a later insertion
  // could move the strings. posix_spawn also needs the closing null pointer.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, VAULT_WRITER_HELPER, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // Without this the parent would keep a write end open, and a read would hang if the helper died
  // before printing.
  close(p[1]);
  *out_fd = p[0];
  return rc == 0 ? pid : -1;
}

// A writer killed at any instant of Save leaves the old store or the new
// one, never a broken file; the next lock holder clears its litter.
TEST(Store, WriterKilledMidSaveLeavesOldOrNewFile) {
  VaultEnv env;
  const Store gens[2] = {generation(0), generation(1)};
  // Compares names and notes only. With equal sizes, finding each name of a in b is enough, so
  // there is no second pass.
  auto same = [](const Store& a, const Store& b) {
    if (a.Secrets.size() != b.Secrets.size()) return false;
    for (const auto& [k, v] : a.Secrets) {
      auto it = b.Secrets.find(k);
      if (it == b.Secrets.end() || it->second.Note != v.Note) return false;
    }
    return true;
  };
  // The fixed seed repeats the same sequence of delays on each run; where the kills land still
  // depends on scheduling.
  std::mt19937 rng(12345);
  for (int round = 0; round < 25; ++round) {
    // Saves a copy, since Save writes to the object's Version and gens is const.
    Store first = gens[0];
    ASSERT_TRUE(first.Save());
    int out = -1;
    pid_t pid = spawnHelper({"save-loop"}, &out);
    ASSERT_GT(pid, 0);
    char ready[6];
    // Blocks until the helper reports in with six bytes, so that its startup time does not use up
    // the random delay of 0 to 20 ms.
    ASSERT_EQ(read(out, ready, sizeof ready), 6);
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(rng)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out);
    // Proves that the helper was still running when the signal arrived; had it exited by itself,
    // the round would show nothing.
    ASSERT_TRUE(WIFSIGNALED(status));
    auto loaded = Load();
    ASSERT_TRUE(loaded) << "round " << round << ": " << loaded.error().text();
    EXPECT_TRUE(same(*loaded, gens[0]) || same(*loaded, gens[1])) << "round " << round;
    EXPECT_EQ(storeModeOf(env.path("secrets.json")), 0600u);
  }
  // Taken before the listing because acquiring it is what removes the leftovers. The lock itself
  // must not leave a file in the directory either.
  auto lock = LockDataDir();
  ASSERT_TRUE(lock);
  for (const auto& e : std::filesystem::directory_iterator(env.dir())) {
    EXPECT_EQ(e.path().filename().string(), "secrets.json") << "left behind: " << e.path();
  }
}

// Six processes each add one secret. If loading and saving were not covered by one lock, a late
// save would overwrite another writer's entry and fewer than six would remain.
TEST(Store, ConcurrentWritersKeepEveryChange) {
  VaultEnv env;
  constexpr int kWriters = 6;
  std::vector<std::thread> threads;
  // Sized up front so that each thread writes only its own slot and needs no mutex.
  std::vector<testsupport::ProgramResult> results(kWriters);
  // The writers get the same data directory and key file as this process, which later reveals what
  // they stored.
  std::map<std::string, std::string> pass = {{"RAVU_CREDVAULT_DIR", env.dir()},
                                             {"RAVU_CREDVAULT_KEYFILE", env.keyFile()},
                                             {"TZ", "Asia/Shanghai"}};
  for (int i = 0; i < kWriters; ++i) {
    // The index is captured by value because the loop goes on changing i while the threads run.
    threads.emplace_back([&, i] {
      results[i] = testsupport::RunProgram(VAULT_WRITER_HELPER, {"put", "W" + std::to_string(i), "v" + std::to_string(i)}, pass);
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r.status, 0) << r.err;
  auto s = Load();
  ASSERT_TRUE(s) << s.error().text();
  ASSERT_EQ(s->Secrets.size(), static_cast<size_t>(kWriters));
  for (int i = 0; i < kWriters; ++i) EXPECT_EQ(*s->Reveal("W" + std::to_string(i)), "v" + std::to_string(i));
}

}  // namespace
}  // namespace credvault::vault
