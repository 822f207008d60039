// The store: plain and secret values in memory, optionally kept in a file.
// One mutex guards it all; the file's lock keeps other processes out.
#include "velk/velk.h"

#include <functional>
#include <mutex>
#include <optional>

#include "catalogue.h"
#include "fault/fault.h"
#include "store_file.h"

namespace velk {
namespace {

struct Store {
  std::mutex mutex;
  detail::Catalogue catalogue = detail::builtInCatalogue();
  detail::Contents contents;
  std::optional<std::string> path;  // set while the store is file-backed
  detail::SecretRule mustBeSecret;  // keys the file may hold only as secret
  bool connected = true;
};

// Never destroyed: the store may be used while the process exits.
Store& store() {
  static Store* const s = new Store;
  return *s;
}

// What the file holds now, read under its lock.
detail::Contents loadLocked(const std::string& path,
                            const detail::SecretRule& mustBeSecret) {
  detail::StoreLock lock(path);
  return detail::loadFile(path, mustBeSecret);
}

// Connects a file-backed store again after disconnect(): what the file holds
// now is the store. Called with the mutex held.
void connect(Store& s) {
  if (s.connected) return;
  if (s.path) s.contents = loadLocked(*s.path, s.mustBeSecret);
  s.connected = true;
}

std::string lookUp(const detail::Values& values, const std::string& key) {
  const auto found = values.find(key);
  return found == values.end() ? std::string() : found->second;
}

// Stores `value` under `key`. A file-backed store reads the file again under
// its lock and writes it back with only this change, so that a write of
// another process since the last read is kept; what the file then holds is
// the store. If the file cannot be read or replaced, the file and the store
// stay as they were.
void put(Store& s, bool secret, const std::string& key,
         const std::string& value) {
  if (!s.path) {
    (secret ? s.contents.secret : s.contents.plain)[key] = value;
    return;
  }
  detail::StoreLock lock(*s.path);
  detail::Contents current = detail::loadFile(*s.path, s.mustBeSecret);
  (secret ? current.secret : current.plain)[key] = value;
  detail::saveFile(*s.path, current);
  s.contents = std::move(current);
  s.connected = true;
}

}  // namespace

std::string read(const std::string& key) {
  varn::fault::point("velk::read");
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  connect(s);
  return lookUp(s.contents.plain, key);
}

std::string readSecret(const std::string& key) {
  varn::fault::point("velk::readSecret");
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  connect(s);
  return lookUp(s.contents.secret, key);
}

void write(const std::string& key, const std::string& value) {
  varn::fault::point("velk::write");
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  put(s, false, key, value);
}

void writeSecret(const std::string& key, const std::string& value) {
  varn::fault::point("velk::writeSecret");
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  put(s, true, key, value);
}

std::string keyType(const std::string& key) {
  varn::fault::point("velk::keyType");
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  return lookUp(s.catalogue, key);
}

std::vector<std::pair<std::string, std::string>> keyTypes() {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  return {s.catalogue.begin(), s.catalogue.end()};
}

void disconnect() {
  varn::fault::point("velk::disconnect");
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.path) s.connected = false;
}

void addKeyTypes(
    const std::vector<std::pair<std::string, std::string>>& entries) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (const auto& [key, type] : entries) s.catalogue[key] = type;
}

void resetKeyTypes() {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.catalogue = detail::builtInCatalogue();
}

void useFile(const std::string& path,
             std::function<bool(const std::string&)> mustBeSecret) {
  detail::Contents loaded = loadLocked(path, mustBeSecret);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.contents = std::move(loaded);
  s.path = path;
  s.mustBeSecret = std::move(mustBeSecret);
  s.connected = true;
}

void useMemory() {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.contents = detail::Contents();
  s.path.reset();
  s.mustBeSecret = nullptr;
  s.connected = true;
}

}  // namespace velk
