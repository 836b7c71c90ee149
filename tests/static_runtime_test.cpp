// The Microsoft programs' static runtime in a GNU-ABI twin: its portable part (plain code on the
// platform's conventions, static_runtime/CMakeLists.txt) built with the twin's compiler, every
// case checked as in the Microsoft-mode check and also against the GNU configurations' own
// runtime (msvcrt.dll's printf, memcpy, memset, strcmp, _setjmp3 or _setjmp and longjmp, the
// C99 strtod of mingw-w64's library).
#include <setjmp.h>

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "harness/runtime_stdio.h"
#include "runtime_cases.h"

namespace {

void report(const char* line) { ADD_FAILURE() << line; }

double gnu_strtod(const char* text, char** end) { return std::strtod(text, end); }

const GnuRuntime gnu = {
    runtime_sprintf,
    std::memcpy,
    std::memset,
    std::strcmp,
    gnu_strtod,
#if defined(__i386__)
    reinterpret_cast<void*>(_setjmp3),
#else
    reinterpret_cast<void*>(_setjmp),
#endif
    reinterpret_cast<void*>(longjmp),
};

// Each group counts its cases, so that one that checked nothing cannot pass.
class StaticRuntime : public testing::Test {
 protected:
  Checks checks = {report, &gnu, 0, 0};
};

TEST_F(StaticRuntime, PrintsEveryConversionAsTheTableAndTheGnuRuntime) {
  check_format_cases(&checks);
  EXPECT_GT(checks.cases, 80);
}

TEST_F(StaticRuntime, PrintsRandomValuesAsTheGnuRuntime) {
  check_format_random(&checks, 3000);
  EXPECT_GT(checks.cases, 10000);
}

TEST_F(StaticRuntime, CopiesAndFillsEveryLengthAtEveryAlignmentAsTheGnuRuntime) {
  check_memory_cases(&checks);
  EXPECT_GT(checks.cases, 65 * 16 * 16);
}

TEST_F(StaticRuntime, ReadsDecimalsAsTheTableAndTheGnuRuntime) {
  check_parse_cases(&checks);
  EXPECT_GT(checks.cases, 80);
}

TEST_F(StaticRuntime, ReadsBackWhatItPrintsAndReadsRandomDecimalsAsTheGnuRuntime) {
  check_parse_round_trips(&checks, 3000);
  EXPECT_GT(checks.cases, 5000);
}

TEST_F(StaticRuntime, SplitsCommandLinesByTheDocumentedRules) {
  check_command_lines(&checks);
  EXPECT_GT(checks.cases, 10);
}

TEST_F(StaticRuntime, RestoresEverySavedRegisterAcrossStacksAsTheGnuRuntime) {
  check_jumps(&checks);
  EXPECT_GT(checks.cases, 5);
}

TEST_F(StaticRuntime, BuffersTranslatesAndReportsFailedWrites) {
  check_streams(&checks);
  EXPECT_GT(checks.cases, 8);
}

}  // namespace
