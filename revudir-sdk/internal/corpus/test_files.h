// Test helper: a fresh temporary directory with files written into it.
#ifndef REVUDIR_SDK_INTERNAL_CORPUS_TEST_FILES_H_
#define REVUDIR_SDK_INTERNAL_CORPUS_TEST_FILES_H_

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace revudir_sdk::corpus::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "corpus-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string Write(const std::string& rel, const std::string& content) const {
    std::filesystem::path p = std::filesystem::path(path_) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }

 private:
  std::string path_;
};

}  // namespace revudir_sdk::corpus::testing

#endif  // REVUDIR_SDK_INTERNAL_CORPUS_TEST_FILES_H_
