/*
 * Runs both callback rows through one parameterised test that inspects the task record each leaves
 * behind, then checks that yielding through an empty wrapper throws. The entries work on global
 * records, so each case pairs its entry with a function that reads the matching record once the
 * entry has returned.
 */
#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "harness/harness.h"
#include "mechanisms/callback.h"

namespace {

// What the tests read of either record after an execution.
struct Outcome {
  std::int32_t status;
  std::int32_t end_of_input;
  std::uint8_t* last_window;
  bool reserved_null;
};

// A template, so that one body reads both records by their common field names.
template <typename Task>
Outcome outcome_of(const Task& task) {
  bool reserved_null = true;
  for (void* field : task.window.reserved) reserved_null = reserved_null && field == nullptr;
  return {task.status, task.end_of_input, task.window.begin, reserved_null};
}

struct CallbackCase {
  const char* name;
  TestFn entry;
  // A plain function pointer, which the captureless lambdas below convert to.
  Outcome (*outcome)();
};

const CallbackCase kRows[] = {
    {"do_test4", do_test4, [] { return outcome_of(callback_task); }},
    {"do_test4f", do_test4f, [] { return outcome_of(wrapper_task); }},
};

class CallbackRow : public testing::TestWithParam<CallbackCase> {};

TEST_P(CallbackRow, LeavesStatusZeroTheFlagSetAndTheReservedFieldsNull) {
  std::vector<std::uint8_t> data(7, 3);
  GetParam().entry(data.data(), 7);
  Outcome after = GetParam().outcome();
  EXPECT_EQ(kFinished, after.status);
  EXPECT_EQ(1, after.end_of_input);
  EXPECT_TRUE(after.reserved_null);
  // The refill ran count + 2 times: the last window it handed over starts at data + count + 1.
  EXPECT_EQ(data.data() + 8, after.last_window);
}

INSTANTIATE_TEST_SUITE_P(BothRows, CallbackRow, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<CallbackCase>& info) { return info.param.name; });

TEST(WrapperYield, AnEmptyWrapperRaisesBadFunctionCall) {
  static WrapperTask empty_task;
  EXPECT_THROW(wrapper_yield(&empty_task, kNeedsInput), std::bad_function_call);
  // The status must already be in the record when the call through the empty wrapper throws.
  EXPECT_EQ(kNeedsInput, empty_task.status);
}

}  // namespace
