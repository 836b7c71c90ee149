#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "harness/harness.h"
#include "mechanisms/callback.h"
#include "mechanisms/fiber.h"
#include "mechanisms/separate_stack.h"
#include "mechanisms/stack_copy.h"
#include "mechanisms/stack_gap.h"

namespace {

// Every row as the harness holds it: its label, its entry and its runner flag, in table order.
struct RowCase {
  const char* name;
  const char* label;
  TestFn entry;
  int flag;
};

const RowCase kRowCases[] = {
    {"lambda", "lambda:          ", do_test4, kNeitherSwitchRow},
    {"lambda_std_fun", "lambda/std::fun: ", do_test4f, kNeitherSwitchRow},
    {"coro1", "coro1:           ", stack_gap_test, kRegisterPairRow},
    {"coro1_setjmp", "coro1/setjmp.h:  ", stack_gap_setjmp_test, kJumpBufferRow},
    {"coro2b", "coro2b:          ", stack_copy_test, kRegisterPairRow},
    {"coro2b_setjmp", "coro2b/setjmp.h: ", stack_copy_setjmp_test, kJumpBufferRow},
    {"coro_lc", "coro_lc:         ", separate_stack_test, kJumpBufferRow},
    {"coro_lc_fiber", "coro_lc/FIBER:   ", fiber_test, kNeitherSwitchRow},
};

TEST(RowTable, HoldsEveryRowInOrderWithItsEntryAndFlag) {
  const std::size_t count = sizeof kRowCases / sizeof kRowCases[0];
  ASSERT_EQ(count, row_count);
  for (std::size_t r = 0; r < count; ++r) {
    SCOPED_TRACE(kRowCases[r].name);
    EXPECT_EQ(0, std::strncmp(rows[r].format, kRowCases[r].label, 17));
    EXPECT_STREQ("x=%i time=%s clk\n", rows[r].format + 17);
    EXPECT_EQ(kRowCases[r].entry, rows[r].entry);
    EXPECT_EQ(kRowCases[r].flag, rows[r].flag);
  }
}

// Each entry runs here whatever the configuration's skip rule, which only the harness applies.
class Row : public testing::TestWithParam<RowCase> {};

TEST_P(Row, CountZeroGivesZero) {
  std::uint8_t data[1] = {5};
  EXPECT_EQ(0u, GetParam().entry(data, 0));
}

TEST_P(Row, CountOneGivesTheByte) {
  std::uint8_t data[1] = {213};
  EXPECT_EQ(213u, GetParam().entry(data, 1));
}

TEST_P(Row, AddsBytesUpTo255) {
  std::vector<std::uint8_t> data = {255, 0, 17, 255, 1};
  EXPECT_EQ(528u, GetParam().entry(data.data(), static_cast<std::uint32_t>(data.size())));
}

TEST_P(Row, FiveExecutionsInARowEachGiveTheFullSum) {
  std::vector<std::uint8_t> data(200000, 1);
  data[7] = 255;
  for (int execution = 0; execution < 5; ++execution)
    EXPECT_EQ(200254u, GetParam().entry(data.data(), 200000)) << "execution " << execution;
}

INSTANTIATE_TEST_SUITE_P(AllRows, Row, testing::ValuesIn(kRowCases),
                         [](const testing::TestParamInfo<RowCase>& info) { return info.param.name; });

}  // namespace
