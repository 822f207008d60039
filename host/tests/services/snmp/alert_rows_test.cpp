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
  EXPECT_EQ(rows.refresh(sources).size(), 1u);
  EXPECT_EQ(rows.refresh(sources).size(), 1u);
  EXPECT_EQ(fake.reads, 1);

  // A new list without a moved count stays unseen; the count shows it.
  fake.list.push_back({"2", false, "trained", "output", "two"});
  EXPECT_EQ(rows.refresh(sources).size(), 1u);
  fake.generation = 7;
  ASSERT_EQ(rows.refresh(sources).size(), 2u);
  EXPECT_EQ(rows.rows()[1].description, "two");
  EXPECT_EQ(rows.refresh(sources).size(), 2u);
  EXPECT_EQ(fake.reads, 2);
}

TEST(AlertRowsTest, WithoutACountEveryRefreshReads) {
  FakeList fake;
  const SnmpAgentSources sources = fake.sources(false);
  AlertRows rows;
  EXPECT_TRUE(rows.refresh(sources).empty());
  fake.list = {{"1", false, "none", "input", "one"}};
  EXPECT_EQ(rows.refresh(sources).size(), 1u);
  EXPECT_EQ(fake.reads, 2);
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
    EXPECT_TRUE(rows.rows().empty());
    fake.failing = false;
    EXPECT_EQ(rows.refresh(sources).size(), 1u);
    // Failing once more after a good read drops the copy held.
    fake.generation = 1;
    fake.failing = true;
    EXPECT_THROW(rows.refresh(sources), std::runtime_error);
    EXPECT_TRUE(rows.rows().empty());
    fake.failing = false;
    EXPECT_EQ(rows.refresh(sources).size(), 1u);
    EXPECT_EQ(fake.reads, 4);
  }
}

}  // namespace
}  // namespace varn::sorvhost::snmp
