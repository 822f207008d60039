// getSetting and setSetting with n plain keys, against the same velk calls
// with the copies the value types force, and against the velk calls over
// plain strings alone; the three measured side by side in one case.
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cases.h"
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

// CPU time of the calling thread, in nanoseconds.
double threadNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return 1e9 * static_cast<double>(now.tv_sec) +
         static_cast<double>(now.tv_nsec);
}

// The three sides of a settings path: through the system; the floor, the
// same velk calls with the copies that the value types' interface forces
// (getSetting: the key copied into each item of a reserved result;
// setSetting: the key and the value copied out of each item by getKey() and
// getValue()); the bare floor, the velk calls over plain strings only.
struct Sides {
  void (*system)(const KeySet&);
  void (*floor)(const KeySet&);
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

void setBare(const KeySet& set) {
  for (std::size_t i = 0; i < set.keys.size(); ++i) {
    benchmark::DoNotOptimize(velk::keyType(set.keys[i]) == "rem");
    velk::write(set.keys[i], set.values[i]);
  }
}

// The three sides measured in one case, in batches that take turns (in a
// rotating order), so that all three see the same heap and the same load:
// separate cases at n = 10,000 swung with the heap state that earlier cases
// left. Reports each side's CPU time and allocations per call as counters.
void BM_Paired(benchmark::State& state, std::size_t n, Sides sides) {
  const KeySet& set = keySet(n);
  world();
  void (*const work[3])(const KeySet&) = {sides.system, sides.floor,
                                          sides.bare};
  // About 0.1 ms a batch at 250 ns a key.
  const std::size_t batch =
      std::max<std::size_t>(1, 400 / std::max<std::size_t>(n, 1));
  double nanoseconds[3] = {};
  std::uint64_t allocations[3] = {};
  std::size_t turn = 0;
  for (auto _ : state) {
    for (std::size_t k = 0; k < 3; ++k) {
      const std::size_t side = (turn + k) % 3;
      const std::uint64_t allocated = allocationsOnThisThread();
      const double start = threadNanoseconds();
      for (std::size_t b = 0; b < batch; ++b) work[side](set);
      nanoseconds[side] += threadNanoseconds() - start;
      allocations[side] += allocationsOnThisThread() - allocated;
    }
    turn = (turn + 1) % 3;
  }
  const double calls =
      static_cast<double>(state.iterations()) * static_cast<double>(batch);
  const char* const names[3] = {"system", "floor", "bare"};
  for (std::size_t side = 0; side < 3; ++side) {
    state.counters[std::string("ns_") + names[side]] =
        nanoseconds[side] / calls;
    state.counters[std::string("allocs_") + names[side]] =
        static_cast<double>(allocations[side]) / calls;
  }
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
                                 Sides{getSystem, getFloor, getBare});
    benchmark::RegisterBenchmark(("setSetting" + suffix + "/paired").c_str(),
                                 BM_Paired, n,
                                 Sides{setSystem, setFloor, setBare});
  }
}

}  // namespace sorv_bench
