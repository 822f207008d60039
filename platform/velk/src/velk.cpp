// The store: plain and secret values in memory, optionally kept in a file.
// One mutex guards it all.
#include "velk/velk.h"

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
  bool connected = true;
};

// Never destroyed: the store may be used while the process exits.
Store& store() {
  static Store* const s = new Store;
  return *s;
}

// Connects a file-backed store again after disconnect(): what the file holds
// now is the store. Called with the mutex held.
void connect(Store& s) {
  if (s.connected) return;
  if (s.path) s.contents = detail::loadFile(*s.path);
  s.connected = true;
}

std::string lookUp(const detail::Values& values, const std::string& key) {
  const auto found = values.find(key);
  return found == values.end() ? std::string() : found->second;
}

// Stores `value` under `key` and keeps the file in step; if the file cannot
// be replaced, the store stays as it was.
void put(Store& s, detail::Values& values, const std::string& key,
         const std::string& value) {
  connect(s);
  const auto found = values.find(key);
  std::optional<std::string> previous;
  if (found != values.end()) previous = found->second;
  values[key] = value;
  if (!s.path) return;
  try {
    detail::saveFile(*s.path, s.contents);
  } catch (...) {
    if (previous) {
      values[key] = *previous;
    } else {
      values.erase(key);
    }
    throw;
  }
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
  put(s, s.contents.plain, key, value);
}

void writeSecret(const std::string& key, const std::string& value) {
  varn::fault::point("velk::writeSecret");
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  put(s, s.contents.secret, key, value);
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

void useFile(const std::string& path) {
  detail::Contents loaded = detail::loadFile(path);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.contents = std::move(loaded);
  s.path = path;
  s.connected = true;
}

void useMemory() {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.contents = detail::Contents();
  s.path.reset();
  s.connected = true;
}

}  // namespace velk
