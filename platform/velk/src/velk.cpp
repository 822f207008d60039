// The store: plain and secret values in memory, optionally kept in a file.
// One mutex guards the values and what is known of the file, another the
// catalogue; the file's lock keeps other processes' writers out, and is
// taken before the mutex, so that no thread of this process waits on it
// with the mutex held.
#include "velk/velk.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "catalogue.h"
#include "fault/fault.h"
#include "store_file.h"
#include "store_format.h"
#include "store_seams.h"

namespace velk {
namespace {

// Bytes the journal may reach before its size is weighed against the
// store's: a small store is not replaced every few writes.
constexpr std::size_t kCompactFloor = 64u << 10;

struct Store {
  std::mutex mutex;
  detail::Parsed parsed;            // the values, and where the file was read
  detail::FileStamp stamp;          // the file as it was when last read
  bool read = false;                // `parsed` and `stamp` are of the file
  std::optional<std::string> path;  // set while the store is file-backed
  detail::SecretRule mustBeSecret;  // keys the file may hold only as secret
  bool connected = true;
  std::int64_t folderSeen = 0;  // the folder's time at the last clean-up
  // The file found cut after it was read, and why: refused from then on.
  std::optional<detail::FileStamp> cutFile;
  std::string cutWhy;

  std::mutex catalogueMutex;
  detail::Catalogue catalogue = detail::builtInCatalogue();
};

// Never destroyed: the store may be used while the process exits.
Store& store() {
  static Store* const s = new Store;
  return *s;
}

// Overwrites every byte `text` holds, its spare capacity included, and
// empties it: values may be secrets (a password's key), and a freed buffer
// must not keep one.
void wipe(std::string& text) {
  text.resize(text.capacity());
  volatile char* bytes = &text[0];
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
  text.clear();
}

// Changes to store, their values wiped when they go; growing moves them
// and wipes what they were moved from.
class Entries {
 public:
  Entries() = default;
  Entries(const Entries&) = delete;
  Entries& operator=(const Entries&) = delete;
  ~Entries() {
    for (detail::Entry& entry : list_) wipe(entry.value);
  }
  void add(char kind, const std::string& key, const std::string& value) {
    if (list_.size() == list_.capacity()) {
      std::vector<detail::Entry> grown;
      grown.reserve(std::max<std::size_t>(4, 2 * list_.size()));
      for (detail::Entry& entry : list_) {
        grown.push_back(std::move(entry));
        wipe(entry.value);
      }
      list_.swap(grown);
    }
    list_.push_back(detail::Entry{kind, key, value});
  }
  const std::vector<detail::Entry>& list() const { return list_; }

 private:
  std::vector<detail::Entry> list_;
};

// Reads what `file` holds beyond what `s` read last, or all of it when it is
// another file or an earlier format, into `s`. `s` stays as it was when the
// file is damaged. Called with the mutex held.
// A file of the journal formats that is the one read before but shorter
// than the whole changes read from it was cut in place (writers only grow
// it, or replace it by a rename): read whole, it holds a store that ends at
// one of the changes read before, with the same checksum there. Raises for
// such a file, and for it from then on; a shorter file of the same inode
// that is no such cut is another file (a replacement given a freed inode).
void refuseCut(Store& s, const detail::FileStamp& now, const std::string& text,
               const detail::Parsed& parsed) {
  const bool earlier = std::any_of(
      s.parsed.marks.begin(), s.parsed.marks.end(), [&](const auto& mark) {
        return mark.first == parsed.committed && mark.second == parsed.crc;
      });
  if (!earlier) return;
  s.cutFile = now;
  s.cutWhy = "velk: " + *s.path + ": the file holds " +
             std::to_string(text.size()) + " bytes, fewer than the " +
             std::to_string(s.parsed.committed) +
             " of the changes read from it before: it was cut, and would "
             "read as an older store; the store is damaged and is left as "
             "it is";
  throw std::runtime_error(s.cutWhy);
}

void catchUp(Store& s, detail::StoreFile& file) {
  const detail::FileStamp& now = file.stamp();
  detail::Parsed& known = s.parsed;
  if (s.cutFile && now.sameFile(*s.cutFile)) {
    throw std::runtime_error(s.cutWhy);
  }
  // Writers only ever grow the file or replace it: a file that changed
  // without growing was changed by something else, and is read whole.
  const bool grown = now == s.stamp || now.size > s.stamp.size;
  if (s.read && known.format >= 3 && now.sameFile(s.stamp) && grown &&
      now.size >= known.committed && known.committed >= known.lastLine.size()) {
    // The last line read is read again: the same bytes there say that the
    // file still holds what was read before it.
    const std::size_t from = known.committed - known.lastLine.size();
    const std::string tail = file.readFrom(from);
    if (tail.compare(0, known.lastLine.size(), known.lastLine) == 0) {
      detail::parseChanges(*s.path,
                           std::string_view(tail).substr(known.lastLine.size()),
                           s.mustBeSecret, known);
      s.stamp = now;
      return;
    }
  }
  const std::string text = file.readFrom(0);
  const bool shorter = s.read && known.format >= 3 && now.sameFile(s.stamp) &&
                       text.size() < known.committed;
  std::optional<detail::Parsed> parsed;
  try {
    parsed = detail::parseStore(*s.path, text, s.mustBeSecret);
  } catch (const std::runtime_error& error) {
    // Cut inside a line or the snapshot: damage, and refused from now on
    // even once it has grown whole again.
    if (shorter) {
      s.cutFile = now;
      s.cutWhy = error.what();
    }
    throw;
  }
  if (shorter) refuseCut(s, now, text, *parsed);
  s.parsed = std::move(*parsed);
  s.stamp = now;
  s.read = true;
}

// The test seam velk::testing::onReaderOpened.
std::mutex gHookMutex;
std::function<void()> gReaderOpened;

void readerOpened() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(gHookMutex);
    hook = gReaderOpened;
  }
  if (hook) hook();
}

// Brings `s` up to date with its file without the writers' lock. A reader
// can meet the bytes of a writer that is cutting a torn change off while it
// reads: damage in a file that changed during the read is read again.
// Called with the mutex held.
bool refreshLocked(Store& s) {
  if (!s.path) return false;
  if (s.read && !s.parsed.torn && detail::stampOf(*s.path) == s.stamp) {
    return false;
  }
  for (int attempt = 0;; ++attempt) {
    detail::StoreFile file;
    if (!file.open(*s.path, false)) {
      s.parsed = detail::Parsed();
      s.stamp = detail::FileStamp();
      s.read = true;
      return true;
    }
    try {
      readerOpened();
      catchUp(s, file);
      return true;
    } catch (const std::runtime_error&) {
      const detail::FileStamp opened = file.stamp();
      if (attempt < 3 && file.restamp() != opened) continue;
      throw;
    }
  }
}

void connect(Store& s) {
  if (s.connected) return;
  refreshLocked(s);
  s.connected = true;
}

std::string lookUp(const detail::Values& values, const std::string& key) {
  const auto found = values.find(key);
  return found == values.end() ? std::string() : found->second;
}

// Replaces the file by a snapshot of `s` with the changes applied. The
// changes are undone in `s` when the file cannot be replaced. Called with
// the mutex and the file's lock held.
void compact(Store& s, const std::vector<detail::Entry>& entries) {
  // What each change replaced, to be put back in the reverse order.
  std::vector<std::optional<std::string>> old;
  old.reserve(entries.size());
  struct WipeOld {
    std::vector<std::optional<std::string>>& values;
    ~WipeOld() {
      for (auto& value : values) {
        if (value) wipe(*value);
      }
    }
  } wipeOld{old};
  detail::Parsed before;
  std::swap(before.lastLine, s.parsed.lastLine);
  std::swap(before.marks, s.parsed.marks);
  before.format = s.parsed.format;
  before.committed = s.parsed.committed;
  before.crc = s.parsed.crc;
  before.lines = s.parsed.lines;
  before.torn = s.parsed.torn;
  for (const detail::Entry& entry : entries) {
    const detail::Values& values =
        entry.kind == 'S' ? s.parsed.contents.secret : s.parsed.contents.plain;
    const auto found = values.find(entry.key);
    old.push_back(found == values.end()
                      ? std::nullopt
                      : std::optional<std::string>(found->second));
    detail::apply(s.parsed, entry.kind, entry.key, entry.value);
  }
  const auto undo = [&] {
    for (std::size_t i = entries.size(); i-- > 0;) {
      detail::apply(s.parsed, entries[i].kind, entries[i].key,
                    old[i] ? *old[i] : std::string());
    }
    s.parsed.lastLine = std::move(before.lastLine);
    s.parsed.marks = std::move(before.marks);
    s.parsed.format = before.format;
    s.parsed.committed = before.committed;
    s.parsed.crc = before.crc;
    s.parsed.lines = before.lines;
    s.parsed.torn = before.torn;
  };
  try {
    const std::string text = detail::renderSnapshot(s.parsed);
    detail::saveFile(*s.path, text);
  } catch (const NotDurable&) {
    // The file was replaced: the store is what it holds.
    s.stamp = detail::stampOf(*s.path);
    s.read = true;
    throw;
  } catch (...) {
    undo();
    s.read = false;
    throw;
  }
  s.stamp = detail::stampOf(*s.path);
  s.read = true;
}

// Stores `entries` (each sets its key, or removes it for an empty value) as
// one change. A file-backed store reads what changed in the file under its
// lock and adds only this change, so that a write of another process since
// the last read is kept; what the file then holds is the store. If the file
// cannot be read or changed, the file stays as it was and the store holds
// what the file holds.
void put(Store& s, const std::vector<detail::Entry>& entries) {
  std::unique_lock<std::mutex> lock(s.mutex);
  while (s.path) {
    const std::string path = *s.path;
    lock.unlock();
    detail::StoreLock fileLock(path);
    lock.lock();
    // useFile or useMemory came in between: their store, not this one.
    if (!s.path || *s.path != path) continue;
    detail::StoreFile file;
    if (file.open(path, true)) {
      catchUp(s, file);
    } else {
      s.parsed = detail::Parsed();
      s.stamp = detail::FileStamp();
      s.read = true;
    }
    s.connected = true;
    std::string change = s.parsed.format == 4
                             ? detail::renderChange(s.parsed, entries)
                             : std::string();
    struct WipeChange {
      std::string& text;
      ~WipeChange() { wipe(text); }
    } wipeChange{change};
    const std::size_t grown = s.parsed.committed + change.size();
    // A stored key that is replaced or removed must leave the file at once,
    // not linger in the journal until the next snapshot: revoking or
    // rotating a password has to take the old key off the disk. So must a
    // key that a later write of the same group replaces.
    const auto supersedes = [&](std::size_t i) {
      const detail::Entry& entry = entries[i];
      if (entry.kind != 'S') return false;
      if (s.parsed.contents.secret.count(entry.key) != 0) return true;
      for (std::size_t j = i + 1; j < entries.size(); ++j) {
        if (entries[j].kind == 'S' && entries[j].key == entry.key) return true;
      }
      return false;
    };
    bool supersedesSecret = false;
    for (std::size_t i = 0; i < entries.size() && !supersedesSecret; ++i) {
      supersedesSecret = supersedes(i);
    }
    const bool append =
        !supersedesSecret && s.parsed.format == 4 &&
        grown <= detail::kMaxFileBytes &&
        (grown <= kCompactFloor ||
         grown <= 2 * detail::snapshotBytes(s.parsed) + change.size());
    if (!append) {
      file.close();
      compact(s, entries);
      return;
    }
    // What a writer killed in its replacement left goes, as in one.
    detail::removeStaleTemporaries(path, s.folderSeen);
    file.appendAt(s.parsed.committed, change);
    detail::afterAppend(s.parsed, entries, change);
    s.stamp = file.restamp();
    return;
  }
  for (const detail::Entry& entry : entries) {
    detail::apply(s.parsed, entry.kind, entry.key, entry.value);
  }
}

// The group open on this thread (WriteGroup), or null.
struct Group {
  Entries entries;
};
thread_local Group* tGroup = nullptr;

// A write: collected by the thread's group, or stored now.
void writeOne(char kind, const std::string& key, const std::string& value) {
  if (tGroup != nullptr) {
    tGroup->entries.add(kind, key, value);
    return;
  }
  Entries one;
  one.add(kind, key, value);
  put(store(), one.list());
}

// The value the thread's group gives `key` of `kind`, if it does.
const std::string* collected(char kind, const std::string& key) {
  if (tGroup == nullptr) return nullptr;
  const std::vector<detail::Entry>& entries = tGroup->entries.list();
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->kind == kind && it->key == key) return &it->value;
  }
  return nullptr;
}

}  // namespace

NotDurable::NotDurable(const std::string& what) : std::runtime_error(what) {}
NotDurable::~NotDurable() = default;

std::string read(const std::string& key) {
  varn::fault::point("velk::read");
  if (const std::string* value = collected('P', key)) return *value;
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  connect(s);
  return lookUp(s.parsed.contents.plain, key);
}

std::string readSecret(const std::string& key) {
  varn::fault::point("velk::readSecret");
  if (const std::string* value = collected('S', key)) return *value;
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  connect(s);
  return lookUp(s.parsed.contents.secret, key);
}

void write(const std::string& key, const std::string& value) {
  varn::fault::point("velk::write");
  writeOne('P', key, value);
}

void writeSecret(const std::string& key, const std::string& value) {
  varn::fault::point("velk::writeSecret");
  writeOne('S', key, value);
}

WriteGroup::WriteGroup() {
  if (tGroup != nullptr) {
    throw std::logic_error("velk: a write group is open on this thread");
  }
  tGroup = new Group;
}

WriteGroup::~WriteGroup() {
  if (!open_) return;
  delete tGroup;
  tGroup = nullptr;
}

void WriteGroup::commit() {
  if (!open_) throw std::logic_error("velk: the write group is over");
  open_ = false;
  std::unique_ptr<Group> group(tGroup);
  tGroup = nullptr;
  if (group->entries.list().empty()) return;
  put(store(), group->entries.list());
}

std::string keyType(const std::string& key) {
  varn::fault::point("velk::keyType");
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.catalogueMutex);
  return lookUp(s.catalogue, key);
}

std::vector<std::pair<std::string, std::string>> keyTypes() {
  Store& s = store();
  std::vector<std::pair<std::string, std::string>> types;
  {
    std::lock_guard<std::mutex> lock(s.catalogueMutex);
    types.assign(s.catalogue.begin(), s.catalogue.end());
  }
  std::sort(types.begin(), types.end());
  return types;
}

void disconnect() {
  varn::fault::point("velk::disconnect");
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.path) s.connected = false;
}

bool refresh() {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  const bool changed = refreshLocked(s);
  s.connected = true;
  return changed;
}

bool fileChanged() {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.path) return false;
  return !s.read || s.parsed.torn || detail::stampOf(*s.path) != s.stamp;
}

void addKeyTypes(
    const std::vector<std::pair<std::string, std::string>>& entries) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.catalogueMutex);
  for (const auto& [key, type] : entries) s.catalogue[key] = type;
}

void resetKeyTypes() {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.catalogueMutex);
  s.catalogue = detail::builtInCatalogue();
}

void useFile(const std::string& path,
             std::function<bool(const std::string&)> mustBeSecret) {
  // Read into a store of its own first: a file that cannot be read leaves
  // the store in use as it was.
  Store fresh;
  fresh.path = path;
  fresh.mustBeSecret = mustBeSecret;
  refreshLocked(fresh);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.parsed = std::move(fresh.parsed);
  s.stamp = fresh.stamp;
  s.read = true;
  s.cutFile.reset();
  s.path = path;
  s.mustBeSecret = std::move(mustBeSecret);
  s.connected = true;
}

void useMemory() {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.parsed = detail::Parsed();
  s.stamp = detail::FileStamp();
  s.read = false;
  s.cutFile.reset();
  s.path.reset();
  s.mustBeSecret = nullptr;
  s.connected = true;
}

}  // namespace velk

namespace velk::testing {

void onReaderOpened(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(velk::gHookMutex);
  velk::gReaderOpened = std::move(hook);
}

}  // namespace velk::testing
