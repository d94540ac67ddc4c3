// Test support: sample reference-file generations written from literal
// tables.
//
// A GenerationRoot is a temporary directory that plays a generations root:
//   testsupport::GenerationRoot root;                 // removed on destruction
//   root.Publish("20240105", testsupport::SampleGeneration());
//   // root.root()/generations/CURRENT = "20240105\n", and the directory
//   // root.root()/generations/20240105/ holds every file of the sample.
// A Generation maps file names (paths below the generation directory) to
// their content: raw bytes, or a SQLite database built from tables. Tests
// copy the sample and change, add or remove one file, table or row.
//
// SampleGeneration() holds the six files a published generation carries:
// notrade_day.txt, xrxd.db3, CodeTable.db3, symbol_names.db3,
// latest_blocks.db3 and SysBlocks.xml (in GB18030). Their rows are listed in
// generation.cpp next to the facts tests rely on.
//
// Failures to write a fixture throw std::runtime_error (a test error, not a
// case under test). Each object belongs to one thread.
#ifndef TESTING_GENERATION_GENERATION_H_
#define TESTING_GENERATION_GENERATION_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace testsupport {

// A BLOB value (a TEXT value is a plain std::string).
struct Blob {
  std::string bytes;
};
// NULL, INTEGER, REAL, TEXT or BLOB.
using SQLValue = std::variant<std::nullptr_t, int64_t, double, std::string, Blob>;

struct Column {
  std::string name;  // any text: the generator quotes it
  std::string type;  // declared type, may be empty
};

struct Table {
  std::string name;  // any text: the generator quotes it
  std::vector<Column> columns;
  std::vector<std::vector<SQLValue>> rows;
};

struct Database {
  std::vector<Table> tables;
  // Run after the tables are filled (indexes, views, drops...).
  std::vector<std::string> statements;
  // Shipped as a publisher that writes with WAL ships it: the file and its
  // -wal (holding every row) taken while the writer still had them open, so
  // no checkpoint ran, and no -shm. The first reader recovers the -wal.
  bool wal = false;
};

// Raw bytes or a database.
using File = std::variant<std::string, Database>;

struct Generation {
  std::map<std::string, File> files;  // name below the generation directory -> content
};

// Writes a SQLite database at `path` (replacing any file there, and the
// -wal and -shm beside it).
void WriteDatabase(const std::string& path, const Database& db);
// Writes bytes to `path`, creating missing parent directories.
void WriteFile(const std::string& path, std::string_view bytes);
// UTF-8 text converted to GB18030 bytes.
std::string ToGB18030(std::string_view utf8);

// A FIFO at `path` (replacing any file there) for readers that must refuse
// one. Should a reader block on it anyway, a writer opens it after
// `patience` and closes it again, over and over until the object goes away:
// the reader then sees an empty file and the test fails on what it read
// instead of hanging.
class Fifo {
 public:
  explicit Fifo(std::string path, std::chrono::seconds patience = std::chrono::seconds(10));
  ~Fifo();
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  // True once a reader had to be let go: it waited on the FIFO. For readers
  // whose refusal reads the same either way (a type checked after a
  // blocking open).
  bool Released();

 private:
  std::string path_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool released_ = false;
  std::thread watchdog_;
};

class GenerationRoot {
 public:
  // A fresh temporary directory; `leaf` names the root inside it, so tests
  // can give the root an unusual name ("a?b#c%d", "空 格").
  explicit GenerationRoot(std::string_view leaf = "root");
  ~GenerationRoot();
  GenerationRoot(const GenerationRoot&) = delete;
  GenerationRoot& operator=(const GenerationRoot&) = delete;

  const std::string& root() const { return root_; }
  std::string generations() const { return root_ + "/generations"; }
  std::string dir(std::string_view id) const { return generations() + "/" + std::string(id); }

  // Writes generation `id` (creating the directories) and returns its directory.
  std::string Write(std::string_view id, const Generation& g) const;
  // Write, then CURRENT = id + "\n".
  std::string Publish(std::string_view id, const Generation& g) const;
  // CURRENT with exactly these bytes.
  void SetCurrent(std::string_view content) const;
  void RemoveCurrent() const;

 private:
  std::string base_;  // the temporary directory, removed on destruction
  std::string root_;
};

// Identifier of the sample generation.
inline constexpr std::string_view kSampleID = "20240105";

Generation SampleGeneration();
// `g` with every database shipped in WAL mode (Database::wal).
Generation InWALMode(Generation g);
std::string SampleNotradeDay();
Database SampleXrxd();
Database SampleCodeTable();
Database SampleNames();
Database SampleBlocks();
// UTF-8 text of SysBlocks.xml; the sample file holds it in GB18030.
std::string SampleSysBlocksText();

}  // namespace testsupport

#endif  // TESTING_GENERATION_GENERATION_H_
