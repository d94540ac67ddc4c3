// Test support: a fresh temporary directory (removed with everything in it
// when the object goes), and a scoped environment variable that puts the old
// value back.
//
// TempDir is safe to use from several threads once built. ScopedEnv changes
// process-wide state: use it from the test's own thread, before any thread
// that reads the environment starts.
#ifndef TESTING_TEMPDIR_TEMPDIR_H_
#define TESTING_TEMPDIR_TEMPDIR_H_

#include <optional>
#include <string>

namespace testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + rel.
  std::string Path(const std::string& rel) const;
  // Writes a file (parents created); returns its path.
  std::string Write(const std::string& rel, const std::string& content) const;
  // The whole file, or nullopt when it cannot be read.
  std::optional<std::string> Read(const std::string& rel) const;

 private:
  std::string path_;
};

// Reads a whole file; nullopt when it cannot be read.
std::optional<std::string> ReadFile(const std::string& path);

class ScopedEnv {
 public:
  // Sets the variable, or unsets it for nullopt.
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace testsupport

#endif  // TESTING_TEMPDIR_TEMPDIR_H_
