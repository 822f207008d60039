// The agent's copy of the alert list: read again only when the back end's
// count has moved (or at every refresh without a count), in the codes the
// alert table serves, and read again after a failed read.
#include "services/snmp/alert_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace varn::sorvhost::snmp {
namespace {

struct FakeList {
  std::vector<SnmpAlertRow> list;
  std::uint64_t generation = 0;
  int reads = 0;
  bool failing = false;

  SnmpAgentSources sources(bool withGeneration) {
    SnmpAgentSources s;
    s.alerts = [this] {
      ++reads;
      if (failing) throw std::runtime_error("the server is gone");
      return list;
    };
    if (withGeneration) s.alertsGeneration = [this] { return generation; };
    return s;
  }
};

TEST(AlertRowsTest, RowsCarryTheCodesTheTableServes) {
  const SnmpAlertRow critical{"501", true, "field service", "cover",
                              "Front cover open"};
  const SnmpAlertRow normal{"502", false, "none", "something new", ""};
  const AlertRow a = alertRowOf(critical);
  EXPECT_EQ(a.severity, 3);
  EXPECT_EQ(a.trainingLevel, 5);
  EXPECT_EQ(a.group, 6);
  EXPECT_EQ(a.description, "Front cover open");
  EXPECT_EQ(a.code, "501");
  const AlertRow b = alertRowOf(normal);
  EXPECT_EQ(b.severity, 4);
  EXPECT_EQ(b.trainingLevel, 7);
  EXPECT_EQ(b.group, 1);  // other
  EXPECT_EQ(b.description, "");
}

TEST(AlertRowsTest, TheListIsReadAgainOnlyWhenTheCountMoves) {
  FakeList fake;
  fake.list = {{"1", true, "none", "input", "one"}};
  const SnmpAgentSources sources = fake.sources(true);
  AlertRows rows;
  const auto first = rows.refresh(sources);
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ(rows.refresh(sources), first);  // the same copy, not read again
  EXPECT_EQ(fake.reads, 1);

  // A new list without a moved count stays unseen; the count shows it.
  fake.list.push_back({"2", false, "trained", "output", "two"});
  EXPECT_EQ(rows.refresh(sources)->size(), 1u);
  fake.generation = 7;
  const auto second = rows.refresh(sources);
  ASSERT_EQ(second->size(), 2u);
  EXPECT_EQ((*second)[1].description, "two");
  EXPECT_EQ(rows.refresh(sources), second);
  EXPECT_EQ(fake.reads, 2);
  // The copy held from before is as it was.
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].description, "one");
}

TEST(AlertRowsTest, WithoutACountEveryRefreshReads) {
  FakeList fake;
  const SnmpAgentSources sources = fake.sources(false);
  AlertRows rows;
  const auto empty = rows.refresh(sources);
  EXPECT_TRUE(empty->empty());
  fake.list = {{"1", false, "none", "input", "one"}};
  EXPECT_EQ(rows.refresh(sources)->size(), 1u);
  EXPECT_EQ(fake.reads, 2);
  EXPECT_TRUE(empty->empty());
}

TEST(AlertRowsTest, AFailedReadPassesOnAndTheNextRefreshReadsAgain) {
  for (bool withGeneration : {true, false}) {
    SCOPED_TRACE(withGeneration ? "with a count" : "without a count");
    FakeList fake;
    fake.list = {{"1", false, "none", "input", "one"}};
    const SnmpAgentSources sources = fake.sources(withGeneration);
    AlertRows rows;
    fake.failing = true;
    EXPECT_THROW(rows.refresh(sources), std::runtime_error);
    fake.failing = false;
    const auto good = rows.refresh(sources);
    EXPECT_EQ(good->size(), 1u);
    // Failing after a good read drops the copy, whatever the count says:
    // the next refresh reads again, and the copy held stays whole.
    fake.failing = true;
    fake.generation = 1;
    EXPECT_THROW(rows.refresh(sources), std::runtime_error);
    fake.failing = false;
    fake.list.push_back({"2", true, "none", "input", "two"});
    EXPECT_EQ(rows.refresh(sources)->size(), 2u);
    EXPECT_EQ(fake.reads, 4);
    EXPECT_EQ(good->size(), 1u);
  }
}

}  // namespace
}  // namespace varn::sorvhost::snmp
