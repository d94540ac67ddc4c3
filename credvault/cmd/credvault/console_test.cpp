// credvault at a terminal: the program runs on a pseudo-terminal, so its
// prompts, the echo of what is typed, Ctrl-C and end of input behave as at
// a real console. The test keeps the terminal's far side open to read its
// mode while and after the program runs.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <map>

#include <gtest/gtest.h>

#include "testing/subprocess/subprocess.h"
#include "testing/tempdir/tempdir.h"

namespace credvault::cmd {
namespace {

using namespace std::chrono_literals;

// Runs the program on the far side of a pseudo-terminal and plays the user on the near side. A
// test constructs it, then alternates ReadUntil and Type, and ends with Wait. The parent keeps
// slave_ open too: that lets EchoOn ask for the mode after the program has gone, and keeps the
// last output readable from master_.
class Terminal {
 public:
  Terminal(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    termios mode;
    tcgetattr(slave_, &mode);
    // The tests lean on these three: ECHO gives a known starting state, ICANON turns \x04 into end
    // of input, and ISIG turns \x03 into SIGINT.
    mode.c_lflag |= ECHO | ICANON | ISIG;
    tcsetattr(slave_, TCSANOW, &mode);
    std::vector<std::string> argv_text{CREDVAULT_PROGRAM};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    // The pointers lead into argv_text and env_text, so neither may change from here to execve.
    // All of it is built before fork, which leaves the child nothing but system calls.
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    int devnull = open("/dev/null", O_WRONLY);
    pid_ = fork();
    if (pid_ == 0) {
      // A new session has no controlling terminal, which TIOCSCTTY needs in order to take this
      // one. Without it, \x03 would send the program no signal.
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, 0);
      dup2(devnull, 1);  // values are checked through the store afterwards
      dup2(slave_, 2);
      close(master_);
      execve(argv[0], argv.data(), envp.data());
      // Reached only when execve fails; _exit skips the exit handlers copied from the test
      // process.
      _exit(127);
    }
    close(devnull);
  }
  ~Terminal() {
    // An ASSERT that fails early leaves the program running, so it is killed and reaped here.
    // After Wait, exited_ keeps the signal from a pid that may already belong to another process.
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

  // Reads what the program wrote until `text` appears (or 10 s pass).
  bool ReadUntil(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // The search covers everything seen so far, so text that came earlier matches at once. To wait
    // for a new prompt, its wording must differ from the earlier ones.
    while (seen_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      ReadSome(100);
    }
    return true;
  }
  void Type(const std::string& keys) { (void)!write(master_, keys.data(), keys.size()); }
  bool EchoOn() const {
    termios mode;
    tcgetattr(slave_, &mode);
    return (mode.c_lflag & ECHO) != 0;
  }
  // Waits for the program to end; its wait status.
  int Wait() {
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!exited_) {
      // Polling instead of blocking lets the loop keep reading; a program stuck on a full terminal
      // buffer would otherwise never end.
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        status_ = status;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        // Goes round again so that waitpid reaps the killed child; the status then shows SIGKILL
        // and the test fails instead of hanging.
        continue;
      }
      ReadSome(20);
    }
    // Output written just before the exit may still be queued; it is drained until 50 ms pass
    // without any.
    while (ReadSome(50)) {
    }
    return status_;
  }
  const std::string& seen() const { return seen_; }

 private:
  // False on a timeout and on a read error alike, so callers need their own deadline.
  bool ReadSome(int ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buf[512];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    seen_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
  std::string seen_;
};

class Console : public ::testing::Test {
 protected:
  testsupport::TempDir tmp;
  // Vault and key file both lie in the temporary directory, and the program gets just these
  // variables, so a developer's own vault is not touched.
  std::map<std::string, std::string> env() const {
    return {{"RAVU_CREDVAULT_DIR", tmp.Path("vault")},
            {"RAVU_CREDVAULT_KEYFILE", tmp.Path("key/user.key")},
            {"HOME", tmp.Path("home")},
            {"PATH", "/usr/bin:/bin"},
            {"TZ", "Asia/Shanghai"}};
  }
  std::string get(const std::string& name) {
    auto r = testsupport::RunProgram(CREDVAULT_PROGRAM, {"get", name}, env());
    // A failure comes back as text such as "<status 3>", so one EXPECT_EQ can check either
    // outcome.
    return r.status == 0 ? r.out : "<status " + std::to_string(r.status) + ">";
  }
};

// readHidden turns echo off before it writes the prompt and its ": ". Once this whole text has
// appeared, echo is already off and the EchoOn checks cannot race the program.
const std::string kValuePrompt = "值（输入不回显，回车结束）: ";

TEST_F(Console, SecretIsTypedWithoutEcho) {
  Terminal t({"set", "K1"}, env());
  ASSERT_TRUE(t.ReadUntil(kValuePrompt)) << t.seen();
  EXPECT_FALSE(t.EchoOn()) << "echo is off while the secret is typed";
  t.Type("s3cret-value\n");
  int status = t.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << t.seen();
  EXPECT_EQ(t.seen().find("s3cret-value"), std::string::npos) << "typed characters are not shown";
  const std::string after = t.seen().substr(t.seen().find(kValuePrompt) + kValuePrompt.size());
  // The first \r\n is the line feed readLine writes in place of the unechoed one; the terminal
  // puts the \r before it.
  EXPECT_EQ(after, "\r\n已保存 K1（未挂标识，dpapi）\r\n");
  EXPECT_TRUE(t.EchoOn()) << "echo is back afterwards";
  EXPECT_EQ(get("K1"), "s3cret-value");
}

TEST_F(Console, AccountIsAskedFirstWithEcho) {
  Terminal t({"set", "-i", "search-api-key", "K1"}, env());
  ASSERT_TRUE(t.ReadUntil("用户: ")) << t.seen();
  EXPECT_TRUE(t.EchoOn());
  t.Type("alice\n");
  ASSERT_TRUE(t.ReadUntil(kValuePrompt)) << t.seen();
  EXPECT_NE(t.seen().find("alice"), std::string::npos) << "the account is shown as typed";
  EXPECT_FALSE(t.EchoOn());
  t.Type("tok-1\n");
  int status = t.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << t.seen();
  EXPECT_EQ(t.seen().find("tok-1"), std::string::npos);
  EXPECT_NE(t.seen().find("已保存 K1（标识 search-api-key user-token（默认），dpapi）"), std::string::npos);
  EXPECT_TRUE(t.EchoOn());
  EXPECT_EQ(get("K1"), "tok-1");
}

TEST_F(Console, CtrlCRestoresEcho) {
  Terminal t({"set", "K2"}, env());
  ASSERT_TRUE(t.ReadUntil(kValuePrompt)) << t.seen();
  ASSERT_FALSE(t.EchoOn());
  // These keys wait in the terminal's line buffer, as no line feed follows. The handler restores
  // the mode and raises SIGINT again, hence WIFSIGNALED rather than an exit code.
  t.Type("half-typed");
  t.Type("\x03");
  int status = t.Wait();
  ASSERT_TRUE(WIFSIGNALED(status)) << t.seen();
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_TRUE(t.EchoOn()) << "Ctrl-C leaves no silent terminal behind";
  EXPECT_EQ(t.seen().find("half-typed"), std::string::npos);
  EXPECT_EQ(get("K2"), "<status 3>") << "nothing was stored";
}

TEST_F(Console, EndOfInputRestoresEcho) {
  Terminal t({"set", "K3"}, env());
  ASSERT_TRUE(t.ReadUntil(kValuePrompt)) << t.seen();
  // On an empty line this makes read return 0, so readLine gives an empty string and set refuses
  // it.
  t.Type("\x04");
  int status = t.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(t.seen().find("credvault: 空值不入库"), std::string::npos) << t.seen();
  EXPECT_TRUE(t.EchoOn());
}

TEST_F(Console, OperatorPassphraseThenExportPrompts) {
  auto enable = testsupport::RunProgram(CREDVAULT_PROGRAM, {"auth", "enable"}, env(),
                                        {.stdin_data = "operator phrase 1\noperator phrase 1\n"});
  ASSERT_EQ(enable.status, 0) << enable.err;
  // From a pipe each readHidden takes one line: first the operator passphrase, then the value "v".
  auto put = testsupport::RunProgram(CREDVAULT_PROGRAM, {"set", "K1"}, env(), {.stdin_data = "operator phrase 1\nv\n"});
  ASSERT_EQ(put.status, 0) << put.err;
  Terminal t({"export", "-out", tmp.Path("pkg.json")}, env());
  for (const std::string prompt : {"操作员二次验证口令（输入不回显，回车结束）: ", "迁移口令（输入不回显，回车结束）: ",
                                   "再次输入迁移口令: "}) {
    // Echo comes back briefly between two secrets, so each answer has to wait for its own prompt
    // or it could be shown.
    ASSERT_TRUE(t.ReadUntil(prompt)) << t.seen();
    EXPECT_FALSE(t.EchoOn()) << prompt;
    t.Type(prompt.starts_with("操作员") ? "operator phrase 1\n" : "transfer phrase 22\n");
  }
  int status = t.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << t.seen();
  EXPECT_EQ(t.seen().find("phrase"), std::string::npos);
  EXPECT_TRUE(t.EchoOn());
}

}  // namespace
}  // namespace credvault::cmd
