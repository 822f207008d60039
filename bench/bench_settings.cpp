// getSetting and setSetting with n plain keys, measured side by side in one
// case: through the system; the floor of the steps the system takes, with
// the copies the value types force; the floor of the plain steps, without
// the checks the system adds (setSetting: the key-type check; getSetting:
// the result filled in place, the key taken whole); and the velk calls over
// plain strings alone.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cases.h"
#include "paired.h"
#include "sorvi/SettingItem.h"
#include "velk/velk.h"
#include "world.h"

namespace sorv_bench {
namespace {

// n keys of the type "rem", each with a stored value; keys and values are
// longer than the short-string buffer, like the store's real keys.
struct KeySet {
  std::vector<std::string> keys;
  std::vector<std::string> values;
  std::vector<sorvi::SettingItem> items;
};

std::string numbered(const char* prefix, std::size_t i) {
  char text[64];
  std::snprintf(text, sizeof text, "%s%05zu", prefix, i);
  return text;
}

std::map<std::size_t, KeySet>& keySets() {
  static std::map<std::size_t, KeySet> made;
  return made;
}

const KeySet& keySet(std::size_t n) {
  std::map<std::size_t, KeySet>& made = keySets();
  const auto found = made.find(n);
  if (found != made.end()) return found->second;
  world();
  KeySet set;
  std::vector<std::pair<std::string, std::string>> types;
  for (std::size_t i = 0; i < n; ++i) {
    set.keys.push_back(numbered("ATTR_BENCH_SETTING_", i));
    set.values.push_back(numbered("setting value ", i));
    types.emplace_back(set.keys.back(), "rem");
    sorvi::SettingItem item;
    item.setKey(set.keys.back());
    item.setValue(set.values.back());
    set.items.push_back(item);
  }
  velk::addKeyTypes(types);
  for (std::size_t i = 0; i < n; ++i) velk::write(set.keys[i], set.values[i]);
  return made.emplace(n, std::move(set)).first->second;
}

// The sides of a settings path: through the system; the floor, the same
// velk calls with the copies that the value types' interface forces
// (getSetting: the key copied into each item of a reserved result;
// setSetting: the key and the value copied out of each item by getKey() and
// getValue()) and the checks the system adds; the plain floor, the same
// without those checks, as the plain steps take them; the bare floor, the
// velk calls over plain strings only.
struct Sides {
  void (*system)(const KeySet&);
  void (*floor)(const KeySet&);
  void (*plain)(const KeySet&);
  void (*bare)(const KeySet&);
};

void getSystem(const KeySet& set) {
  benchmark::DoNotOptimize(world().settings->getSetting(set.keys));
}

void getFloor(const KeySet& set) {
  std::vector<sorvi::SettingItem> result;
  result.reserve(set.keys.size());
  for (const std::string& key : set.keys) {
    sorvi::SettingItem& item = result.emplace_back();
    item.setKey(key);
    if (velk::keyType(key) == "rem") item.setValue(velk::read(key));
  }
  benchmark::DoNotOptimize(result);
}

// The plain steps: each item made, the key's type asked for a fresh copy of
// the key up to its first NUL, the value read whatever the type, and the
// item appended by copy to a result that grows.
void getPlain(const KeySet& set) {
  std::vector<sorvi::SettingItem> result;
  for (const std::string& key : set.keys) {
    sorvi::SettingItem item;
    benchmark::DoNotOptimize(velk::keyType(std::string(key.c_str())) == "rem");
    item.setKey(key);
    item.setValue(velk::read(key));
    result.push_back(item);
  }
  benchmark::DoNotOptimize(result);
}

void getBare(const KeySet& set) {
  std::vector<std::string> values;
  for (const std::string& key : set.keys) {
    benchmark::DoNotOptimize(velk::keyType(key) == "rem");
    values.push_back(velk::read(key));
  }
  benchmark::DoNotOptimize(values);
}

void setSystem(const KeySet& set) { world().settings->setSetting(set.items); }

void setFloor(const KeySet& set) {
  for (const sorvi::SettingItem& item : set.items) {
    const std::string key = item.getKey();
    if (velk::keyType(key) != "rem") continue;
    const std::string value = item.getValue();
    velk::write(key, value);
  }
}

// The plain steps: no key-type check.
void setPlain(const KeySet& set) {
  for (const sorvi::SettingItem& item : set.items) {
    const std::string key = item.getKey();
    const std::string value = item.getValue();
    velk::write(key, value);
  }
}

void setBare(const KeySet& set) {
  for (std::size_t i = 0; i < set.keys.size(); ++i) {
    benchmark::DoNotOptimize(velk::keyType(set.keys[i]) == "rem");
    velk::write(set.keys[i], set.values[i]);
  }
}

// The sides measured in one case, in batches that take turns: separate
// cases at n = 10,000 swung with the heap state that earlier cases left.
void BM_Paired(benchmark::State& state, std::size_t n, Sides sides) {
  const KeySet& set = keySet(n);
  world();
  const auto side = [&set](const char* name, void (*work)(const KeySet&)) {
    return PairedSide{name, [&set, work](std::size_t calls) {
                        for (std::size_t c = 0; c < calls; ++c) work(set);
                      }};
  };
  // About 0.1 ms a batch at 250 ns a key.
  measurePaired(state,
                {side("system", sides.system), side("floor", sides.floor),
                 side("plain", sides.plain), side("bare", sides.bare)},
                std::max<std::size_t>(1, 400 / std::max<std::size_t>(n, 1)));
}

// The store's key-type look-up against a hash map of the same catalogue,
// behind a mutex and returning the type by value, as velk::keyType does:
// what setSetting's key-type check would cost as a hash look-up. Over the
// n keys of setSetting's case, in turn, as that case asks for them.
void BM_KeyTypeLookup(benchmark::State& state, std::size_t n) {
  const KeySet& set = keySet(n);
  std::unordered_map<std::string, std::string> catalogue;
  for (const auto& [key, type] : velk::keyTypes()) catalogue[key] = type;
  std::mutex mutex;
  const auto hashed = [&](const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = catalogue.find(key);
    return found == catalogue.end() ? std::string() : found->second;
  };
  std::size_t next = 0;
  const auto side = [&](const char* name, auto lookUp) {
    return PairedSide{name, [&set, &next, lookUp](std::size_t calls) {
                        for (std::size_t c = 0; c < calls; ++c) {
                          benchmark::DoNotOptimize(lookUp(set.keys[next]));
                          if (++next == set.keys.size()) next = 0;
                        }
                      }};
  };
  measurePaired(
      state,
      {side("system",
            [](const std::string& key) { return velk::keyType(key); }),
       side("floor", hashed)},
      1000);
}

}  // namespace

void restoreSettingsKeys() {
  for (const auto& [n, set] : keySets()) {
    for (std::size_t i = 0; i < n; ++i) velk::write(set.keys[i], set.values[i]);
  }
}

void registerSettingsCases(const Options& options) {
  // Every key set is stored before any case runs, so that each case sees a
  // store of the same size, whichever runs first.
  for (const std::size_t n : options.keyCounts) keySet(n);
  for (const std::size_t n : options.keyCounts) {
    const std::string suffix = "/n:" + std::to_string(n);
    benchmark::RegisterBenchmark(("getSetting" + suffix + "/paired").c_str(),
                                 BM_Paired, n,
                                 Sides{getSystem, getFloor, getPlain, getBare});
    benchmark::RegisterBenchmark(("setSetting" + suffix + "/paired").c_str(),
                                 BM_Paired, n,
                                 Sides{setSystem, setFloor, setPlain, setBare});
  }
  for (const std::size_t n : options.keyCounts) {
    benchmark::RegisterBenchmark(("keyType, the store against a hash map/n:" +
                                  std::to_string(n) + "/paired")
                                     .c_str(),
                                 BM_KeyTypeLookup, n);
  }
}

}  // namespace sorv_bench
