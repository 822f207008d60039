// getSnmpAlertErrorInfoList with n alert entries, against building the same
// list directly from the back end's entries: the floor reserves the result
// and fills each value in place, as the system must; the bare floor is the
// by-hand loop that fills one working value and appends copies of it.
#include <cstddef>
#include <string>
#include <vector>

#include "cases.h"
#include "sorvi/AlertErrorInformation.h"
#include "util/IRemMediator.h"
#include "world.h"

namespace sorv_bench {
namespace {

// Gives the SNMP back end n entries, unless it has them already.
void setUpAlertEntries(std::size_t n) {
  static std::size_t current = static_cast<std::size_t>(-1);
  if (current == n) return;
  std::vector<util::AlertEntryData> entries(n);
  for (std::size_t i = 0; i < n; ++i) {
    util::AlertEntryData& entry = entries[i];
    entry.alertCode = "30.1." + std::to_string(10000 + i % 90000);
    entry.severityLevelCritical = i % 7 == 0;
    entry.trainingLevel = "Operator";
    entry.group = "Marking";
    entry.description = "Toner cartridge low; replace it soon (tray " +
                        std::to_string(i % 4) + ")";
  }
  world().snmp->setAlertEntries(entries);
  current = n;
}

void BM_AlertsSystem(benchmark::State& state, std::size_t n) {
  setUpAlertEntries(n);
  sorvi::ISnmpSettingsServer& server = *world().snmp_settings;
  AllocationMeter meter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(server.getSnmpAlertErrorInfoList());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

// The work the system must do: one getAlertEntries, the result reserved,
// each value filled where it stands (each string copied once).
std::vector<sorvi::AlertErrorInformation> alertListInPlace(
    util::ISnmpBackend& backend) {
  std::vector<sorvi::AlertErrorInformation> result;
  const auto entries = backend.getAlertEntries();
  result.reserve(entries.size());
  for (const auto& entry : entries) {
    sorvi::AlertErrorInformation& info = result.emplace_back();
    info.setAlertCode(entry->getAlertCode());
    info.setSeverityLevelCritical(entry->isSeverityLevelCritical());
    info.setTrainingLevel(entry->getTrainingLevel());
    info.setGroup(entry->getGroup());
    info.setDescription(entry->getDescription());
  }
  return result;
}

// One working value, appended by copy to a result that grows as it goes.
std::vector<sorvi::AlertErrorInformation> alertListBare(
    util::ISnmpBackend& backend) {
  std::vector<sorvi::AlertErrorInformation> result;
  sorvi::AlertErrorInformation info;
  for (const auto& entry : backend.getAlertEntries()) {
    info.setAlertCode(entry->getAlertCode());
    info.setSeverityLevelCritical(entry->isSeverityLevelCritical());
    info.setTrainingLevel(entry->getTrainingLevel());
    info.setGroup(entry->getGroup());
    info.setDescription(entry->getDescription());
    result.push_back(info);
  }
  return result;
}

using AlertListByHand =
    std::vector<sorvi::AlertErrorInformation> (*)(util::ISnmpBackend&);

void BM_AlertsByHand(benchmark::State& state, std::size_t n,
                     AlertListByHand byHand) {
  setUpAlertEntries(n);
  const auto backend = util::IRemMediator::createInstance()->getSnmpBackend();
  AllocationMeter meter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(byHand(*backend));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

}  // namespace

void registerAlertCases(const Options& options) {
  for (const std::size_t n : options.alertCounts) {
    const std::string path = "getSnmpAlertErrorInfoList/n:" + std::to_string(n);
    benchmark::RegisterBenchmark(caseName(path, "system").c_str(),
                                 BM_AlertsSystem, n);
    benchmark::RegisterBenchmark(caseName(path, "floor").c_str(),
                                 BM_AlertsByHand, n, alertListInPlace);
    benchmark::RegisterBenchmark(caseName(path, "bare").c_str(),
                                 BM_AlertsByHand, n, alertListBare);
  }
}

}  // namespace sorv_bench
