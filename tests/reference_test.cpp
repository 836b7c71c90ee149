// The reference program's lines: every line's value comes from the work it did, so that a floor
// that switched less often than asked, or copied nothing, cannot pass for one that worked; the
// probes' loops are the documented ones; the rounds pair each row with its floor.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mechanisms/fiber.h"
#include "mechanisms/system_calls.h"
#include "reference/fiber_floor.h"
#include "reference/probe.h"
#include "reference/reference.h"
#include "reference/rounds.h"
#include "reference/stack_copy_lines.h"
#include "reference/switch_floors.h"

namespace {

const std::uint32_t kCount = 1000;

std::vector<std::uint8_t> ones(std::uint32_t count) { return std::vector<std::uint8_t>(count, 1); }

Lines every_line() {
  Lines lines = {};
  add_rows(&lines);
  add_reference_lines(&lines);
  for (std::size_t k = 0; k < lines.count; ++k)
    if (lines.line[k].prepare) lines.line[k].prepare();
  return lines;
}

// Lines whose consumer sums what it is handed: the rows, what a user would take instead, and the
// investigations that run a row with one thing changed (the stack-copying row's variants and its
// sweep). Every other line, a floor above all, counts the transfers it made.
bool sums(const Line& line) {
  Role role = role_of(line.id);
  if (role == Role::kRow || role == Role::kAlternative) return true;
  for (const char* variants : {"coro2b-", "sweep-"})
    if (std::strncmp(line.id, variants, std::strlen(variants)) == 0)
      return role == Role::kInvestigation;
  return false;
}

TEST(ReferenceLines, EveryLineReturnsItsCountOverOnesAndItsIdIsUnique) {
  Lines lines = every_line();
  ASSERT_GT(lines.count, 10u);
  std::vector<std::uint8_t> data = ones(kCount);
  for (std::size_t k = 0; k < lines.count; ++k) {
    const Line& line = lines.line[k];
    SCOPED_TRACE(line.id);
    EXPECT_EQ(kCount, line.entry(data.data(), kCount));
    if (line.release) line.release();
    for (std::size_t j = k + 1; j < lines.count; ++j) EXPECT_STRNE(line.id, lines.line[j].id);
  }
}

TEST(ReferenceLines, ASummingLineReportsTheSumItFoundAndACountingOneItsTransfers) {
  Lines lines = every_line();
  std::vector<std::uint8_t> data = ones(kCount);
  data[kCount / 2] = 0;
  data[kCount / 3] = 3;
  int summing = 0, counting = 0;
  for (std::size_t k = 0; k < lines.count; ++k) {
    const Line& line = lines.line[k];
    SCOPED_TRACE(line.id);
    bool summed = sums(line);
    summing += summed;
    counting += !summed;
    EXPECT_EQ(summed ? kCount + 1 : kCount, line.entry(data.data(), kCount));
    if (line.release) line.release();
  }
  EXPECT_GT(summing, 3);
  EXPECT_GT(counting, 3);
}

// The switch state machine comes back into its read at every call, whatever the bytes, and a new
// execution starts a new consumer wherever the last one stopped.
TEST(StateMachine, SumsWhatItIsHandedAndStartsAfreshAtEachExecution) {
  Lines lines = every_line();
  const Line* line = find_line(&lines, "state-machine");
  ASSERT_NE(nullptr, line);
  EXPECT_EQ(Role::kAlternative, role_of(line->id));
  std::vector<std::uint8_t> many(100003);
  std::uint32_t many_sum = 0;
  for (std::size_t k = 0; k < many.size(); ++k) many_sum += many[k] = static_cast<std::uint8_t>(k * 7919 >> 3);
  struct Case {
    std::vector<std::uint8_t> data;
    std::uint32_t sum;
  };
  const Case cases[] = {{{}, 0}, {{213}, 213}, {{0}, 0}, {{255, 0, 17, 255, 1}, 528}, {many, many_sum}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.size());
    std::vector<std::uint8_t> data = c.data;
    data.push_back(99);  // past the count: never read
    for (int execution = 0; execution < 2; ++execution)
      EXPECT_EQ(c.sum, line->entry(data.data(), static_cast<std::uint32_t>(c.data.size())));
  }
}

// The answering side of a floor misses its fifth transfer.
struct SkipTheFifth {
  static void count(std::uint32_t* seen) {
    if (++calls != 5) ++*seen;
  }
  static int calls;
};
int SkipTheFifth::calls;

std::uint32_t skipping_step_calls;
void skipping_step() {
  if (++skipping_step_calls != 5) ++indirect_call_steps;
}
void skipping_copy_step() {
  if (++skipping_step_calls != 5) ++control_copy_steps;
}

struct SkipCase {
  const char* name;
  TestFn skipping;
  void (*before)();
};

const SkipCase kSkipCases[] = {
    {"IndirectCall",
     [](std::uint8_t* data, std::uint32_t count) {
       indirect_call_step = skipping_step;
       std::uint32_t value = indirect_call_test(data, count);
       indirect_call_step = count_indirect_call_step;
       return value;
     },
     [] { skipping_step_calls = 0; }},
    {"IndirectCallCopy",
     [](std::uint8_t* data, std::uint32_t count) {
       control_copy_step = skipping_copy_step;
       std::uint32_t value = control_copy_test(data, count);
       control_copy_step = count_control_copy_step;
       return value;
     },
     [] { skipping_step_calls = 0; }},
#if COROBENCH_REGISTER_PAIR
    {"PairSwitches", pair_switches_test<SkipTheFifth>, nullptr},
#endif
    {"SetjmpPairs", jump_pairs_test<SkipTheFifth>, nullptr},
    {"SetjmpPingPong", jump_ping_pong_test<SkipTheFifth>, nullptr},
    {"SetjmpInFunctions", jump_functions_test<SkipTheFifth>, nullptr},
    {"SetjmpInFunctionsCopying", jump_functions_copying_test<SkipTheFifth>, learn_the_row_slice},
    {"FiberPair", fiber_pairs_test<SkipTheFifth>, nullptr},
};

void PrintTo(const SkipCase& skip, std::ostream* out) { *out << skip.name; }

class ACountingLine : public testing::TestWithParam<SkipCase> {};

TEST_P(ACountingLine, ReportsTheTransfersItsOtherSideSaw) {
  std::vector<std::uint8_t> data = ones(kCount);
  SkipTheFifth::calls = 0;
  if (GetParam().before) GetParam().before();
  EXPECT_EQ(kCount - 1, GetParam().skipping(data.data(), kCount));
}

INSTANTIATE_TEST_SUITE_P(
    Families, ACountingLine, testing::ValuesIn(kSkipCases),
    [](const testing::TestParamInfo<SkipCase>& info) { return info.param.name; });

struct CopyCase {
  const char* name;
  TestFn entry;
};

// A copy of nothing moves no slice: where the row's slice was never learnt, the copy lines count
// no transfer.
TEST(CopyLines, CountOnlyTransfersThatMovedASlice) {
  const CopyCase cases[] = {{"two copies", copies_test<JumpBuffer, Slice::kAsLeft>},
                            {"slice just written", copies_test<JumpBuffer, Slice::kJustWritten>}};
  std::vector<std::uint8_t> data = ones(kCount);
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    learn_copy_place_of(&stack_copy_jump_task);
    EXPECT_EQ(kCount, c.entry(data.data(), kCount));
    copy_place<JumpBuffer>.length = 0;
    EXPECT_NE(kCount, c.entry(data.data(), kCount));
  }
}

// What the floors acquire goes through the seam of the system calls, so that a failure reports
// its code like a row's.
void* no_memory(std::size_t) { return nullptr; }

LPVOID WINAPI no_fiber(SIZE_T, LPFIBER_START_ROUTINE, LPVOID) { return nullptr; }
LPVOID WINAPI no_conversion(LPVOID) { return nullptr; }

struct NeverCounted {
  static void count(std::uint32_t* seen) { ++*seen; }
};

TEST(ReferenceLines, AnAcquisitionThatFailsReportsItsCode) {
  std::vector<std::uint8_t> data = ones(kCount);
  void* pong = pong_stack;
  pong_stack = nullptr;
  system_calls.allocate = no_memory;
  EXPECT_EQ(static_cast<std::uint32_t>(kNoStackBlock), jump_ping_pong_test<>(data.data(), kCount));
  EXPECT_EQ(static_cast<std::uint32_t>(kNoStackBlock), jump_functions_test<>(data.data(), kCount));
  system_calls.allocate = std::malloc;
  pong_stack = pong;

  system_calls.create_fiber = no_fiber;
  EXPECT_EQ(static_cast<std::uint32_t>(kNoFiber),
            fiber_pairs_test<NeverCounted>(data.data(), kCount));
  system_calls.create_fiber = CreateFiber;

  // Only a thread that is not a fiber yet is converted: a fresh one.
  FiberContext caller = fiber_floor_caller;
  std::uint32_t value = 0;
  system_calls.convert_thread_to_fiber = no_conversion;
  std::thread thread([&] {
    fiber_floor_caller.fiber = nullptr;
    value = fiber_pairs_test<NeverCounted>(data.data(), kCount);
  });
  thread.join();
  system_calls.convert_thread_to_fiber = ConvertThreadToFiber;
  fiber_floor_caller = caller;
  EXPECT_EQ(static_cast<std::uint32_t>(kNoThreadFiber), value);
}

// Thousands of short rounds must not exhaust the address space with the stacks and fibers that
// a whole run keeps (a 32-bit process holds fewer than two thousand of a megabyte): a row that
// keeps something of an execution says what, and gives it back.
TEST(ReferenceLines, RowsThatKeepWhatTheyAcquireGiveItBackAfterEachExecution) {
  Lines lines = every_line();
  std::vector<std::uint8_t> data = ones(10);
  int releasing = 0;
  for (std::size_t r = 0; r < kRowCount; ++r) {
    const ReferenceRow& row = reference_rows()[r];
    const Line* line = find_line(&lines, row.id);
    if (!line) continue;
    SCOPED_TRACE(row.id);
    EXPECT_EQ(row.release, line->release);
    EXPECT_EQ(row.release != nullptr, row.releases != nullptr);
    releasing += row.release != nullptr;
    int failures = 0;
    for (int k = 0; k < 3000; ++k) {
      failures += line->entry(data.data(), 10) != 10;
      if (line->release) line->release();
    }
    EXPECT_EQ(0, failures);
  }
  EXPECT_GT(releasing, 0);
}

// ---- the probes --------------------------------------------------------------------------------

#if defined(__x86_64__)
const unsigned char kChainHead[] = {0x31, 0xC0, 0xBA, 0x01, 0x00, 0x00, 0x00};
const unsigned char kChainAdd[] = {0x48, 0x01, 0xD0};
const unsigned char kChainTail[] = {0x48, 0xFF, 0xC9, 0x75, 0xCB, 0xC3};
const unsigned char kSpreadHead[] = {0x31, 0xC0, 0x31, 0xD2, 0x45, 0x31, 0xC0, 0x45,
                                     0x31, 0xC9, 0x41, 0xBA, 0x01, 0x00, 0x00, 0x00};
const unsigned char kSpreadAdds[] = {0x4C, 0x01, 0xD0, 0x4C, 0x01, 0xD2,
                                     0x4D, 0x01, 0xD0, 0x4D, 0x01, 0xD1};
const unsigned char kSpreadTail[] = {0x48, 0xFF, 0xC9, 0x75, 0xCB, 0x48, 0x01, 0xD0,
                                     0x4C, 0x01, 0xC0, 0x4C, 0x01, 0xC8, 0xC3};
const unsigned char kForwardHead[] = {0x31, 0xC0, 0x41, 0xB8, 0x01, 0x00, 0x00, 0x00};
const unsigned char kForwardLink[] = {0x48, 0x89, 0x02, 0x48, 0x8B, 0x02, 0x4C, 0x01, 0xC0};
const unsigned char kForwardTail[] = {0x48, 0xFF, 0xC9, 0x0F, 0x85, 0x67, 0xFF, 0xFF, 0xFF, 0xC3};
const unsigned char kShortTail[] = {0x48, 0xFF, 0xC9, 0x75, 0xB3, 0xC3};
const std::size_t kChainBytes = 61, kSpreadBytes = 79, kForwardBytes = 162, kShortBytes = 86;
#else
const unsigned char kChainHead[] = {0x8B, 0x4C, 0x24, 0x04, 0x31, 0xC0,
                                    0xBA, 0x01, 0x00, 0x00, 0x00};
const unsigned char kChainAdd[] = {0x01, 0xD0};
const unsigned char kChainTail[] = {0x49, 0x75, 0xDD, 0xC3};
const unsigned char kSpreadHead[] = {0x56, 0x57, 0x53, 0x8B, 0x4C, 0x24, 0x10, 0x31, 0xC0, 0x31,
                                     0xD2, 0x31, 0xF6, 0x31, 0xFF, 0xBB, 0x01, 0x00, 0x00, 0x00};
const unsigned char kSpreadAdds[] = {0x01, 0xD8, 0x01, 0xDA, 0x01, 0xDE, 0x01, 0xDF};
const unsigned char kSpreadTail[] = {0x49, 0x75, 0xDD, 0x01, 0xD0, 0x01, 0xF0,
                                     0x01, 0xF8, 0x5B, 0x5F, 0x5E, 0xC3};
const unsigned char kForwardHead[] = {0x56, 0x8B, 0x4C, 0x24, 0x08, 0x8B, 0x54, 0x24,
                                      0x0C, 0x31, 0xC0, 0xBE, 0x01, 0x00, 0x00, 0x00};
const unsigned char kForwardLink[] = {0x89, 0x02, 0x8B, 0x02, 0x01, 0xF0};
const unsigned char kForwardTail[] = {0x49, 0x75, 0x9D, 0x5E, 0xC3};
const unsigned char kShortTail[] = {0x49, 0x75, 0xCD, 0x5E, 0xC3};
const std::size_t kChainBytes = 47, kSpreadBytes = 65, kForwardBytes = 117, kShortBytes = 69;
#endif

// head, `repeats` copies of the loop body, tail.
std::vector<unsigned char> sequence(const unsigned char* head, std::size_t head_size,
                                    const unsigned char* body, std::size_t body_size, int repeats,
                                    const unsigned char* tail, std::size_t tail_size) {
  std::vector<unsigned char> bytes(head, head + head_size);
  for (int k = 0; k < repeats; ++k) bytes.insert(bytes.end(), body, body + body_size);
  bytes.insert(bytes.end(), tail, tail + tail_size);
  return bytes;
}

TEST(Probe, TheLoopsAreTheDocumentedBytes) {
  std::vector<unsigned char> chain = sequence(kChainHead, sizeof kChainHead, kChainAdd,
                                              sizeof kChainAdd, kProbeAddsPerLoop, kChainTail,
                                              sizeof kChainTail);
  std::vector<unsigned char> spread =
      sequence(kSpreadHead, sizeof kSpreadHead, kSpreadAdds, sizeof kSpreadAdds,
               kProbeAddsPerLoop / kProbeChains, kSpreadTail, sizeof kSpreadTail);
  std::vector<unsigned char> forward =
      sequence(kForwardHead, sizeof kForwardHead, kForwardLink, sizeof kForwardLink,
               kForwardLinks, kForwardTail, sizeof kForwardTail);
  ASSERT_EQ(kChainBytes, chain.size());
  ASSERT_EQ(kSpreadBytes, spread.size());
  std::vector<unsigned char> short_forward =
      sequence(kForwardHead, sizeof kForwardHead, kForwardLink, sizeof kForwardLink, kShortLinks,
               kShortTail, sizeof kShortTail);
  ASSERT_EQ(kForwardBytes, forward.size());
  ASSERT_EQ(kShortBytes, short_forward.size());
  EXPECT_EQ(0, std::memcmp(reinterpret_cast<const void*>(probe_chain), chain.data(), chain.size()));
  EXPECT_EQ(0,
            std::memcmp(reinterpret_cast<const void*>(probe_spread), spread.data(), spread.size()));
  EXPECT_EQ(0, std::memcmp(reinterpret_cast<const void*>(probe_forward), forward.data(),
                           forward.size()));
  EXPECT_EQ(0, std::memcmp(reinterpret_cast<const void*>(probe_forward_short),
                           short_forward.data(), short_forward.size()));
}

TEST(Probe, EachLoopMakesItsAdditions) {
  for (std::size_t loops : {1u, 2u, 1000u}) {
    SCOPED_TRACE(loops);
    EXPECT_EQ(loops * kProbeAddsPerLoop, probe_chain(loops));
    EXPECT_EQ(loops * kProbeAddsPerLoop, probe_spread(loops));
    // The chain runs through the slot, whatever it held: it holds the value before the last
    // addition, and nothing beside it is written.
    std::size_t slot[2] = {12345, 67890};
    EXPECT_EQ(loops * kForwardLinks, probe_forward(loops, slot));
    EXPECT_EQ(loops * kForwardLinks - 1, slot[0]);
    EXPECT_EQ(loops * kShortLinks, probe_forward_short(loops, slot));
    EXPECT_EQ(loops * kShortLinks - 1, slot[0]);
    EXPECT_EQ(67890u, slot[1]);
  }
}

// ---- the rounds ---------------------------------------------------------------------------------

std::string ids_of(const char* const* parts, int count) {
  std::string out;
  for (int k = 0; k < count; ++k) out += (k ? "," : "") + std::string(parts[k]);
  return out;
}

std::string ids(const Line* const* parts, int count) {
  const char* named[kMaxParts];
  for (int k = 0; k < count; ++k) named[k] = parts[k]->id;
  return ids_of(named, count);
}

// Each row faces its floor, the control pairs the floor with its copy, and what a user would
// take instead is timed on its own; every other line is timed on its own only when every line
// is asked for, and is then timed once, like every line.
class PlannedSeries : public testing::TestWithParam<bool> {};

const Series* series_named(const Schedule& schedule, const char* id) {
  for (std::size_t s = 0; s < schedule.count; ++s)
    if (std::strcmp(schedule.series[s].id, id) == 0) return &schedule.series[s];
  return nullptr;
}

// A row this configuration runs whose floor is not in its catalogue would never be timed, and a
// report would say "not run" of a row that works.
TEST_P(PlannedSeries, EachRowFacesItsFloorAndEveryLineIsTimedOnceAtMost) {
  bool every_line = GetParam();
  Lines lines = {};
  add_rows(&lines);
  add_reference_lines(&lines);
  Schedule schedule = {};
  plan_series(&lines, &schedule, every_line);
  int faced = 0;
  for (std::size_t r = 0; r < kRowCount; ++r) {
    const ReferenceRow& row = reference_rows()[r];
    SCOPED_TRACE(row.id);
    const Series* found = series_named(schedule, row.id);
    ASSERT_GE(row.parts, 1);
    if (!row.run) {
      EXPECT_EQ(nullptr, find_line(&lines, row.id));
      EXPECT_EQ(nullptr, found) << "a row this configuration does not run";
      continue;
    }
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(row.id, ids(found->a, found->a_count));
    EXPECT_EQ(ids_of(row.floor, row.parts), ids(found->b, found->b_count));
    for (int k = 0; k < row.parts; ++k) {
      Role role = role_of(row.floor[k]);
      EXPECT_TRUE(role == Role::kFloor || role == Role::kRow) << row.floor[k];
    }
    ++faced;
  }
  EXPECT_GT(faced, 0);
  const Series* checked = series_named(schedule, control().id);
  ASSERT_NE(nullptr, checked);
  EXPECT_EQ(control().line, ids(checked->a, checked->a_count));
  EXPECT_EQ(control().floor, ids(checked->b, checked->b_count));
  EXPECT_EQ(Role::kControl, role_of(control().line));
  int alternatives = 0;
  for (std::size_t k = 0; k < lines.count; ++k) {
    const Line* line = &lines.line[k];
    int own = 0;
    bool paired = false;
    for (std::size_t s = 0; s < schedule.count; ++s) {
      const Series& series = schedule.series[s];
      own += series.a[0] == line && series.b_count == 0;
      for (int j = 0; j < series.a_count; ++j) paired |= series.b_count && series.a[j] == line;
      for (int j = 0; j < series.b_count; ++j) paired |= series.b[j] == line;
    }
    bool alternative = role_of(line->id) == Role::kAlternative;
    alternatives += alternative;
    EXPECT_EQ(paired || !(every_line || alternative) ? 0 : 1, own) << line->id;
  }
  EXPECT_GT(alternatives, 0);
}

INSTANTIATE_TEST_SUITE_P(Rounds, PlannedSeries, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "EveryLine" : "TheHeadlineLines";
                         });

// The manifest writes its texts as they are: one that JSON would need escaped is refused.
TEST(Manifest, TakesTextsThatNeedNoEscaping) {
  struct Case {
    const char* text;
    bool plain;
  };
  const Case cases[] = {{"lambda/std::fun:", true}, {"2x setjmp+longjmp:", true},
                        {"same, in functions, copying:", true}, {"", true},
                        {"\xc3\xa9t\xc3\xa9", true}, {"say \"hi\"", false},
                        {"back\\slash", false}, {"tab\there", false}, {"\n", false},
                        {"bell\x07", false}, {"del\x7f", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.plain, plain_text(c.text));
  }
}

// The program refuses any count it could not run as asked: `rounds inf 2` ran no round and
// `rounds 1e12 2` never ended; and anything but digits with at most one point, which its usage
// asks for ("0x1" was once taken for 1, "1e-3" for a thousandth).
TEST(Rounds, TakeOnlyFiniteSecondsAndMillisecondsInTheirStatedRange) {
  struct Case {
    const char* text;
    double most;
    bool taken;
  };
  const Case cases[] = {
      {"48", kMaxRoundSeconds, true},      {"0.5", kMaxRoundSeconds, true},
      {".25", kMaxRoundSeconds, true},     {"1e-3", kMaxRoundSeconds, false},
      {"0x1", kMaxRoundSeconds, false},    {"0x1p3", kMaxRoundSeconds, false},
      {"1E2", kMaxRoundSeconds, false},    {"1.5.2", kMaxRoundSeconds, false},
      {".", kMaxRoundSeconds, false},      {"5.", kMaxRoundSeconds, true},
      {"007.50", kMaxRoundSeconds, true},  {"0.001", kMaxRoundSeconds, true},
      {"86400", kMaxRoundSeconds, true},   {"86400.5", kMaxRoundSeconds, false},
      {"1e12", kMaxRoundSeconds, false},   {"inf", kMaxRoundSeconds, false},
      {"infinity", kMaxRoundSeconds, false}, {"nan", kMaxRoundSeconds, false},
      {"0", kMaxRoundSeconds, false},      {"0.0", kMaxRoundSeconds, false},
      {"-1", kMaxRoundSeconds, false},     {"+5", kMaxRoundSeconds, false},
      {" 5", kMaxRoundSeconds, false},     {"5 ", kMaxRoundSeconds, false},
      {"5s", kMaxRoundSeconds, false},     {"", kMaxRoundSeconds, false},
      {"1e400", kMaxRoundSeconds, false},  {"2", kMaxRoundMilliseconds, true},
      {"1000", kMaxRoundMilliseconds, true}, {"1001", kMaxRoundMilliseconds, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double value = -1;
    EXPECT_EQ(c.taken, read_round_argument(c.text, c.most, &value));
    if (c.taken) {
      EXPECT_EQ(std::strtod(c.text, nullptr), value);
    }
  }
}

// A placement the program cannot make as asked is refused, not rounded: a stack offset off 16
// bytes would misalign every frame below it, and data past the buffer would read beyond it.
TEST(Rounds, TakeEachPlacementOptionOnceAndOnlyAsWritten) {
  struct Case {
    std::vector<const char*> options;
    bool taken;
    std::uint32_t stack, data;
    bool every_line;
  };
  const Case cases[] = {
      {{}, true, 0, 0, false},
      {{"stack=1040", "data=4095", "lines=all"}, true, 1040, 4095, true},
      {{"data=0", "stack=65536"}, true, 65536, 0, false},
      {{"stack=1041"}, false, 0, 0, false},
      {{"stack=65552"}, false, 0, 0, false},
      {{"data=65537"}, false, 0, 0, false},
      {{"stack="}, false, 0, 0, false},
      {{"stack=-16"}, false, 0, 0, false},
      {{"data=0x10"}, false, 0, 0, false},
      {{"data=16", "data=32"}, false, 0, 0, false},
      {{"lines=all", "lines=all"}, false, 0, 0, false},
      {{"lines=some"}, false, 0, 0, false},
      {{"stack"}, false, 0, 0, false},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const char* option : c.options) shown += std::string(option) + " ";
    SCOPED_TRACE(shown);
    Placement placement = {};
    bool every_line = false;
    const char* wrong = nullptr;
    std::vector<char*> options;
    for (const char* option : c.options) options.push_back(const_cast<char*>(option));
    EXPECT_EQ(c.taken, read_round_options(static_cast<int>(options.size()), options.data(),
                                          &placement, &every_line, &wrong));
    if (c.taken) {
      EXPECT_EQ(c.stack, placement.stack);
      EXPECT_EQ(c.data, placement.data);
      EXPECT_EQ(c.every_line, every_line);
    } else {
      EXPECT_NE(nullptr, wrong);
    }
  }
}

// Lines that work through their calibration (six calls: three of each of two tries) and their
// first rounds (two calls each), then fail once for good: the flaky line in its second round,
// the steady one in its fifth. Once both have failed the rounds end, however slowly a busy or
// emulated machine runs them, so the test counts rounds without timing them.
std::uint32_t flaky_calls, steady_calls;
std::uint32_t flaky_line(std::uint8_t*, std::uint32_t count) {
  return ++flaky_calls == 9 ? count - 1 : count;
}
std::uint32_t steady_line(std::uint8_t*, std::uint32_t count) {
  return ++steady_calls == 15 ? count - 1 : count;
}

TEST(Rounds, AFailedRoundLeavesAFreshProbeForTheNextRound) {
  Lines lines = {};
  add_line(&lines, {"steady", "steady:", steady_line, nullptr, nullptr, nullptr});
  add_line(&lines, {"flaky", "flaky:", flaky_line, nullptr, nullptr, nullptr});
  Schedule schedule = {};
  plan_series(&lines, &schedule, true);
  ASSERT_EQ(2u, schedule.count);
  flaky_calls = steady_calls = 0;
  testing::internal::CaptureStdout();
  // The flaky line's second round fails after the steady line's second round; the steady line's
  // third and fourth rounds follow, each after a probe of its own.
  run_rounds(&schedule, &lines, kMaxRoundSeconds, 0.0001, 1e9);
  std::fflush(stdout);
  std::istringstream output(testing::internal::GetCapturedStdout());
  std::vector<std::string> printed;
  for (std::string line; std::getline(output, line);) printed.push_back(line);
  bool failed = false;
  int rounds = 0;
  for (std::size_t k = 0; k < printed.size(); ++k) {
    SCOPED_TRACE(printed[k]);
    failed |= printed[k].rfind("failure flaky flaky x=", 0) == 0;
    unsigned before;
    char id[16];
    if (std::sscanf(printed[k].c_str(), "round %15s %u", id, &before) != 2) continue;
    ++rounds;
    // The probe after the round's executions comes just before its line; between the probe
    // before them and that one, only the line of the round before, whose executions came
    // earlier still: no execution of a round that failed.
    ASSERT_GE(k, 2u);
    EXPECT_EQ(0u, printed[k - 1].rfind("probe " + std::to_string(before + 1) + " ", 0));
    std::size_t j = k - 2;
    while (j > 0 && printed[j].rfind("round ", 0) == 0) --j;
    EXPECT_EQ(0u, printed[j].rfind("probe " + std::to_string(before) + " ", 0)) << printed[j];
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(5, rounds);
}

}  // namespace
