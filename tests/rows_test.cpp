#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "harness/harness.h"

namespace {

// What the printed report and the reference program rely on, row by row: the label padded to 17
// columns ending in a space, the value's format after it, a flag of a known kind, and no id or
// entry twice (a row pasted under a second label would time one technique twice).
TEST(RowTable, EveryRowPrintsInColumnsUnderAnIdAndEntryOfItsOwn) {
  for (std::size_t r = 0; r < kRowCount; ++r) {
    SCOPED_TRACE(rows[r].name);
    EXPECT_NE(' ', rows[r].format[0]);
    EXPECT_EQ(' ', rows[r].format[kLabelWidth - 1]);
    EXPECT_STREQ("x=%i time=%s clk\n", rows[r].format + kLabelWidth);
    EXPECT_TRUE(rows[r].flag == kRegisterPairRow || rows[r].flag == kJumpBufferRow ||
                rows[r].flag == kNeitherSwitchRow);
    for (std::size_t other = 0; other < r; ++other) {
      EXPECT_STRNE(rows[other].name, rows[r].name);
      EXPECT_NE(rows[other].entry, rows[r].entry);
    }
  }
}

// Each entry runs here whatever the configuration's skip rule, which only the harness applies.
class EachRow : public testing::TestWithParam<Row> {};

TEST_P(EachRow, CountZeroGivesZero) {
  std::uint8_t data[1] = {5};
  EXPECT_EQ(0u, GetParam().entry(data, 0));
}

TEST_P(EachRow, CountOneGivesTheByte) {
  std::uint8_t data[1] = {213};
  EXPECT_EQ(213u, GetParam().entry(data, 1));
}

TEST_P(EachRow, AddsBytesUpTo255) {
  std::vector<std::uint8_t> data = {255, 0, 17, 255, 1};
  EXPECT_EQ(528u, GetParam().entry(data.data(), static_cast<std::uint32_t>(data.size())));
}

TEST_P(EachRow, FiveExecutionsInARowEachGiveTheFullSum) {
  std::vector<std::uint8_t> data(200000, 1);
  data[7] = 255;
  for (int execution = 0; execution < 5; ++execution)
    EXPECT_EQ(200254u, GetParam().entry(data.data(), 200000)) << "execution " << execution;
}

INSTANTIATE_TEST_SUITE_P(AllRows, EachRow, testing::ValuesIn(rows, rows + kRowCount),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
