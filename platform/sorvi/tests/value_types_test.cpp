// The interface layer's value types: what a client reads back is what the
// server set, also through copies.
#include <gtest/gtest.h>

#include "sorvi/AlertErrorInformation.h"
#include "sorvi/PossibleValues.h"
#include "sorvi/SettingItem.h"

namespace varn::iface::sorvi {
namespace {

// Sets values through the setters, copies the object and reads the copy back through the getters.
// Where the original is changed after copying, the copy must keep the old contents, which shows
// that the two share no storage. Default-constructed objects are checked for their empty state
// first.
TEST(ValueTypesTest, AlertErrorInformationKeepsEveryFieldThroughCopies) {
  AlertErrorInformation fresh;
  EXPECT_EQ(fresh.getAlertCode(), "");
  EXPECT_FALSE(fresh.isSeverityLevelCritical());

  AlertErrorInformation info;
  info.setAlertCode("10.33.4");
  info.setSeverityLevelCritical(true);
  info.setTrainingLevel("trained");
  info.setGroup("input");
  // The explicit length keeps the NUL and what follows it: 4 + 1 + 4 = 9 characters. Built from
  // the literal alone, the string would end at "tray".
  info.setDescription(std::string("tray\0open", 9));

  AlertErrorInformation copy(info);
  AlertErrorInformation assigned;
  assigned = info;
  // Changed after both copies were made, so a copy that still depended on `info` would read
  // "changed".
  info.setAlertCode("changed");
  for (const auto* value : {&copy, &assigned}) {
    EXPECT_EQ(value->getAlertCode(), "10.33.4");
    EXPECT_TRUE(value->isSeverityLevelCritical());
    EXPECT_EQ(value->getTrainingLevel(), "trained");
    EXPECT_EQ(value->getGroup(), "input");
    EXPECT_EQ(value->getDescription(), std::string("tray\0open", 9));
  }
}

TEST(ValueTypesTest, SettingItemKeepsKeyAndValueThroughCopies) {
  SettingItem item;
  EXPECT_EQ(item.getKey(), "");
  EXPECT_EQ(item.getValue(), "");
  item.setKey("ATTR_SNMP_SYS_CONTACT");
  item.setValue("admin");
  SettingItem copy(item);
  // setValue() overwrites the old bytes before it takes the new ones, so a copy sharing them would
  // lose "admin".
  item.setValue("other");
  EXPECT_EQ(copy.getKey(), "ATTR_SNMP_SYS_CONTACT");
  EXPECT_EQ(copy.getValue(), "admin");
}

TEST(ValueTypesTest, PossibleValuesStartsEmpty) {
  PossibleValues values;
  EXPECT_TRUE(values.values().empty());
  values.addValue("on");
  values.addValue("off");
  PossibleValues copy(values);
  EXPECT_EQ(copy.values(), (std::vector<std::string>{"on", "off"}));
}

}  // namespace
}  // namespace varn::iface::sorvi
