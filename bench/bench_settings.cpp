// getSetting and setSetting with n plain keys, against the same velk calls
// in a loop over plain strings.
#include <cstddef>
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

const KeySet& keySet(std::size_t n) {
  static std::map<std::size_t, KeySet> made;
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

void countKeys(benchmark::State& state, std::size_t n) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

void BM_GetSystem(benchmark::State& state, std::size_t n) {
  const KeySet& set = keySet(n);
  sorvi::ISettings& settings = *world().settings;
  AllocationMeter meter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(settings.getSetting(set.keys));
  }
  countKeys(state, n);
}

void BM_GetFloor(benchmark::State& state, std::size_t n) {
  const KeySet& set = keySet(n);
  AllocationMeter meter(state);
  for (auto _ : state) {
    std::vector<std::string> values;
    for (const std::string& key : set.keys) {
      benchmark::DoNotOptimize(velk::keyType(key) == "rem");
      values.push_back(velk::read(key));
    }
    benchmark::DoNotOptimize(values);
  }
  countKeys(state, n);
}

void BM_SetSystem(benchmark::State& state, std::size_t n) {
  const KeySet& set = keySet(n);
  sorvi::ISettings& settings = *world().settings;
  AllocationMeter meter(state);
  for (auto _ : state) {
    settings.setSetting(set.items);
  }
  countKeys(state, n);
}

void BM_SetFloor(benchmark::State& state, std::size_t n) {
  const KeySet& set = keySet(n);
  AllocationMeter meter(state);
  for (auto _ : state) {
    for (std::size_t i = 0; i < n; ++i) {
      benchmark::DoNotOptimize(velk::keyType(set.keys[i]) == "rem");
      velk::write(set.keys[i], set.values[i]);
    }
  }
  countKeys(state, n);
}

}  // namespace

void registerSettingsCases(const Options& options) {
  // Every key set is stored before any case runs, so that each case sees a
  // store of the same size, whichever runs first.
  for (const std::size_t n : options.keyCounts) keySet(n);
  for (const std::size_t n : options.keyCounts) {
    const std::string get = "getSetting/n:" + std::to_string(n);
    const std::string set = "setSetting/n:" + std::to_string(n);
    benchmark::RegisterBenchmark(caseName(get, "system").c_str(), BM_GetSystem,
                                 n);
    benchmark::RegisterBenchmark(caseName(get, "floor").c_str(), BM_GetFloor,
                                 n);
    benchmark::RegisterBenchmark(caseName(set, "system").c_str(), BM_SetSystem,
                                 n);
    benchmark::RegisterBenchmark(caseName(set, "floor").c_str(), BM_SetFloor,
                                 n);
  }
}

}  // namespace sorv_bench
