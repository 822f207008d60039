// The file-backed store's set, against SQLite. One velk::write of one key
// in a store of N keys held in its file (whatever the store does to make
// the write durable: it appends the change and flushes it, and now and then
// replaces the file by a snapshot), against the same key written in one
// SQLite transaction, in WAL mode with synchronous=FULL, in a database of N
// keys. Both live in one temporary folder of their own under $TMPDIR,
// removed at the end. The floor is the least a durable append of one change
// costs: open, write one line, fdatasync, close. A build without SQLite runs
// the store's case and its floor alone.
#include <fcntl.h>
#if defined(SORV_BENCH_HAVE_SQLITE)
#include <sqlite3.h>
#endif
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "cases.h"
#include "velk/velk.h"
#include "world.h"

namespace sorv_bench {
namespace {

namespace fs = std::filesystem;

// Short keys and values, so that 100,000 entries (about 2.5 MB) stay well
// inside the largest file the store takes.
std::string storeKey(std::size_t i) {
  char text[32];
  std::snprintf(text, sizeof text, "ATTR_S%06zu", i);
  return text;
}

std::string storeValue(std::size_t i, long round) {
  char text[48];
  std::snprintf(text, sizeof text, "%06zu.%ld", i, round);
  return text;
}

// The store's file with n entries in the first format (its header, then
// "P", tab, key, tab, value a line), owner-only: filling it through n
// writes would take n durable writes. The store's first write replaces it
// by a snapshot of the current format.
void writeStoreFile(const std::string& path, std::size_t n) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "# velk store\n";
    for (std::size_t i = 0; i < n; ++i) {
      out << "P\t" << storeKey(i) << '\t' << storeValue(i, 0) << '\n';
    }
    if (!out) throw std::runtime_error("cannot write " + path);
  }
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
}

// A folder of our own, removed with everything in it.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
        "/sorv-bench-store-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
      throw std::runtime_error("cannot create a temporary folder");
    }
    path_ = name.data();
  }
  ~TemporaryFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void BM_StoreSet(benchmark::State& state, std::size_t n) {
  world();
  TemporaryFolder folder;
  const std::string file = folder.path() + "/settings.store";
  writeStoreFile(file, n);
  velk::useFile(file);
  std::size_t next = 0;
  long round = 1;
  // The first write replaces the first-format file by a snapshot: made
  // before the timing, as a store in use has made it long before.
  velk::write(storeKey(0), storeValue(0, 0));
  for (auto _ : state) {
    velk::write(storeKey(next), storeValue(next, round));
    if (++next == n) {
      next = 0;
      ++round;
    }
  }
  // The case's own check: the file holds the last value written.
  velk::disconnect();
  const std::size_t last = next == 0 ? n - 1 : next - 1;
  if (velk::read(storeKey(last)) !=
      storeValue(last, next == 0 ? round - 1 : round)) {
    state.SkipWithError("the store lost a write");
  }
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(file));
  // Back to the memory store that the other cases use, with their keys.
  velk::useMemory();
  restoreSettingsKeys();
}

// The least a durable append of one change can do: open the file, write
// one line of the change's size at its end, fdatasync, close; no lock, no
// reading, no checksum.
void appendDurably(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  bool ok = fd >= 0 &&
            ::write(fd, line.data(), line.size()) ==
                static_cast<ssize_t>(line.size()) &&
            ::fdatasync(fd) == 0;
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  if (!ok) throw std::runtime_error("cannot append to " + path);
}

void BM_StoreFloor(benchmark::State& state, std::size_t n) {
  TemporaryFolder folder;
  const std::string file = folder.path() + "/floor.store";
  writeStoreFile(file, n);
  // An entry line and a checksum line, as the store appends them.
  const std::string line = "P\t" + storeKey(0) + '\t' + storeValue(0, 1) +
                           "\n# change, checksum 0123abcd\n";
  const auto before = fs::file_size(file);
  std::size_t appended = 0;
  for (auto _ : state) {
    appendDurably(file, line);
    ++appended;
  }
  if (fs::file_size(file) != before + appended * line.size()) {
    state.SkipWithError("the floor lost an append");
  }
}

// The agent's key poll on an idle store: refresh() of a store of n keys
// whose file has not changed since it was read (one look at its status),
// and read() of one key after it, as the agent reads its keys.
void BM_StoreIdlePoll(benchmark::State& state, std::size_t n) {
  world();
  TemporaryFolder folder;
  const std::string file = folder.path() + "/settings.store";
  writeStoreFile(file, n);
  velk::useFile(file);
  velk::write(storeKey(0), storeValue(0, 1));  // the current format
  bool changed = false;
  for (auto _ : state) {
    changed = velk::refresh() || changed;
    benchmark::DoNotOptimize(velk::read(storeKey(0)));
  }
  if (changed) state.SkipWithError("an unchanged file was read again");
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(file));
  velk::useMemory();
  restoreSettingsKeys();
}

#if defined(SORV_BENCH_HAVE_SQLITE)
// One open SQLite database and its prepared statements.
class Peer {
 public:
  explicit Peer(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) fail("open");
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    exec("CREATE TABLE kv (key TEXT PRIMARY KEY, value TEXT) WITHOUT ROWID");
    prepare("BEGIN IMMEDIATE", &begin_);
    prepare("INSERT OR REPLACE INTO kv (key, value) VALUES (?1, ?2)", &put_);
    prepare("COMMIT", &commit_);
  }
  ~Peer() {
    sqlite3_finalize(begin_);
    sqlite3_finalize(put_);
    sqlite3_finalize(commit_);
    sqlite3_close(db_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      fail(sql);
    }
  }
  // Writes without a transaction of its own: for filling the table.
  void put(const std::string& key, const std::string& value) {
    sqlite3_bind_text(put_, 1, key.data(), static_cast<int>(key.size()),
                      SQLITE_STATIC);
    sqlite3_bind_text(put_, 2, value.data(), static_cast<int>(value.size()),
                      SQLITE_STATIC);
    step(put_);
  }
  // One durable transaction that writes one key.
  void set(const std::string& key, const std::string& value) {
    step(begin_);
    put(key, value);
    step(commit_);
  }
  std::string get(const std::string& key) {
    sqlite3_stmt* get = nullptr;
    prepare("SELECT value FROM kv WHERE key = ?1", &get);
    sqlite3_bind_text(get, 1, key.data(), static_cast<int>(key.size()),
                      SQLITE_STATIC);
    std::string value;
    if (sqlite3_step(get) == SQLITE_ROW) {
      value = reinterpret_cast<const char*>(sqlite3_column_text(get, 0));
    }
    sqlite3_finalize(get);
    return value;
  }

 private:
  [[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("sqlite: " + what + ": " + sqlite3_errmsg(db_));
  }
  void prepare(const char* sql, sqlite3_stmt** statement) {
    if (sqlite3_prepare_v2(db_, sql, -1, statement, nullptr) != SQLITE_OK) {
      fail(sql);
    }
  }
  void step(sqlite3_stmt* statement) {
    const int rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (rc != SQLITE_DONE) fail("step");
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* put_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
};

void BM_StorePeer(benchmark::State& state, std::size_t n) {
  TemporaryFolder folder;
  Peer peer(folder.path() + "/peer.db");
  peer.exec("BEGIN");
  for (std::size_t i = 0; i < n; ++i) peer.put(storeKey(i), storeValue(i, 0));
  peer.exec("COMMIT");
  std::size_t next = 0;
  long round = 1;
  for (auto _ : state) {
    peer.set(storeKey(next), storeValue(next, round));
    if (++next == n) {
      next = 0;
      ++round;
    }
  }
  const std::size_t last = next == 0 ? n - 1 : next - 1;
  if (peer.get(storeKey(last)) !=
      storeValue(last, next == 0 ? round - 1 : round)) {
    state.SkipWithError("SQLite lost a write");
  }
}
#endif

}  // namespace

void registerStoreCases(const Options& options) {
  for (const std::size_t n : options.storeKeys) {
    const std::string path = "store.set/keys:" + std::to_string(n);
    // The wall clock: most of a durable write is waiting for the disk.
    benchmark::RegisterBenchmark(caseName(path, "system").c_str(), BM_StoreSet,
                                 n)
        ->UseRealTime();
#if defined(SORV_BENCH_HAVE_SQLITE)
    benchmark::RegisterBenchmark(caseName(path, "peer").c_str(), BM_StorePeer,
                                 n)
        ->UseRealTime();
#endif
    benchmark::RegisterBenchmark(caseName(path, "floor").c_str(), BM_StoreFloor,
                                 n)
        ->UseRealTime();
    benchmark::RegisterBenchmark(
        caseName("store.idlePoll/keys:" + std::to_string(n), "system").c_str(),
        BM_StoreIdlePoll, n);
  }
}

}  // namespace sorv_bench
