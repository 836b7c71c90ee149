/*
 * Builds the lines that split up the cost of copying a stack slice: the stack-copying consumer
 * with one property changed, the copies of a slice of the same length without any coroutine, and a
 * sweep over how much the consumer keeps on its stack. Each test comes with a preparation that
 * measures the slice first. A line that reports a length holds only the address where it will be
 * stored, so lines can be registered before anything is measured. The copies-alone lines share one
 * learnt place per context, which has to be filled before their tests can copy anything.
 */
#include "reference/stack_copy_lines.h"

#include "reference/reference.h"

// Takes the words that copies_test and writes_alone_test read back; the counts they return do not
// depend on it.
std::uint64_t words_read;

namespace {

// The spare page lets a slice of up to kStackSaveArea bytes start at any offset in the first page:
// from offset 4095 it still ends one byte before the array does.
alignas(4096) unsigned char copy_source[kStackSaveArea + 4096];

}  // namespace

void learn_copy_place(CopyPlace* place, std::size_t length, const std::uint8_t* low,
                      unsigned char* save) {
  place->length = length;
  // copy_source starts on a page boundary, so the remainder alone reproduces the offset: a low
  // mark ending in 0xa35 gives copy_source + 2613.
  place->from = copy_source + reinterpret_cast<std::uintptr_t>(low) % 4096;
  place->save = save;
  // Rounded down to 8 bytes for the word accesses: from offset 2613, 2613 + 48 = 2661 becomes
  // 2656.
  place->yield_words = reinterpret_cast<std::uint64_t*>(
      (reinterpret_cast<std::uintptr_t>(place->from) + kYieldWordsOffset) & ~std::uintptr_t{7});
}

namespace {

// ---- the row with one thing changed -----------------------------------------------------------

struct LowMarkAsItFalls : RowCopies {
  // Every address is a multiple of 1, so the mark stays where it is.
  static constexpr std::uintptr_t kLowMarkBoundary = 1;
};
// The consumer's frames have to survive in place from one resume to the next, since no copy
// restores them.
struct NoCopies : RowCopies {
  static constexpr bool kCopyOut = false;
  static constexpr bool kCopyIn = false;
};
// The slice is saved but not read back, so a resumed consumer still relies on the stack as it left
// it.
struct CopyOutOnly : RowCopies {
  static constexpr bool kCopyIn = false;
};

// One record for each pair of context and copies, so the variants share no state with one another.
template <typename Context, typename Copies>
COROBENCH_RECORD StackCopyTask<Context> variant_task;

template <typename Context, typename Copies>
std::size_t variant_slice;

template <typename Context, typename Copies>
std::uint32_t variant_test(std::uint8_t* data, std::uint32_t count) {
  return run_stack_copy<Context, Copies>(&variant_task<Context, Copies>, data, count);
}

template <typename Context, typename Copies>
void learn_variant_slice() {
  variant_slice<Context, Copies> = steady_slice<Context, Copies>(&variant_task<Context, Copies>);
}

template <typename Context, typename Copies>
Line variant(const char* id, const char* label) {
  return {id, label, variant_test<Context, Copies>, learn_variant_slice<Context, Copies>, nullptr,
          &variant_slice<Context, Copies>};
}

#if COROBENCH_REGISTER_PAIR
COROBENCH_RECORD StackCopyTask<SwitchContext> function_task;
std::size_t function_slice;

// The register-pair row's resume as first built, in a function of its own.
COROBENCH_NOINLINE std::int32_t resume_in_a_function(StackCopyTask<SwitchContext>* task) {
  return stack_copy_resume(task, stack_copy_consumer<SwitchContext>);
}

std::uint32_t resume_in_a_function_test(std::uint8_t* data, std::uint32_t count) {
  // Clears the record so that the consumer starts again instead of going on from an earlier run.
  reset_stream_task(&function_task);
  return run_producer(&function_task, data, count, resume_in_a_function);
}

void learn_function_slice() { function_slice = steady_slice(&function_task); }

// ---- the sweep --------------------------------------------------------------------------------

COROBENCH_RECORD StackCopyTask<SwitchContext> sweep_task;
// The pointer itself is volatile, so the store of the address has to be made although nothing
// reads it.
unsigned char* volatile live_area;

// The consumer under a frame that keeps K bytes live across every yield: the area's address
// escapes, so the compiler keeps it for as long as the consumer runs.
template <std::size_t K>
void consumer_keeping(StackCopyTask<SwitchContext>* task) {
  unsigned char area[K];
  live_area = area;
  stack_copy_consumer<SwitchContext>(task);
}

// Standard C++ has no array of 0 bytes, so this point calls the consumer with no area at all.
template <>
void consumer_keeping<0>(StackCopyTask<SwitchContext>* task) {
  stack_copy_consumer<SwitchContext>(task);
}

template <std::size_t K>
std::uint32_t sweep_test(std::uint8_t* data, std::uint32_t count) {
  // The points share sweep_task, so each run has to clear what another K left in it.
  reset_stream_task(&sweep_task);
  return run_producer(&sweep_task, data, count, [](StackCopyTask<SwitchContext>* task) {
    return stack_copy_resume(task, consumer_keeping<K>);
  });
}

template <std::size_t K>
std::size_t sweep_slice;

template <std::size_t K>
void learn_sweep_slice() {
  sweep_slice<K> = steady_slice<SwitchContext>(&sweep_task, consumer_keeping<K>);
}

// COROBENCH_SWEEP_POINT(64) gives the id "sweep-k64", the label "sweep K=64:" and the 64-byte
// instances of the test, the preparation and the slice length.
#define COROBENCH_SWEEP_POINT(K) \
  {"sweep-k" #K, "sweep K=" #K ":", sweep_test<K>, learn_sweep_slice<K>, nullptr, &sweep_slice<K>}

const Line kSweep[] = {
    COROBENCH_SWEEP_POINT(0),    COROBENCH_SWEEP_POINT(1),    COROBENCH_SWEEP_POINT(2),
    COROBENCH_SWEEP_POINT(4),    COROBENCH_SWEEP_POINT(8),    COROBENCH_SWEEP_POINT(16),
    COROBENCH_SWEEP_POINT(32),   COROBENCH_SWEEP_POINT(64),   COROBENCH_SWEEP_POINT(128),
    COROBENCH_SWEEP_POINT(256),  COROBENCH_SWEEP_POINT(512),  COROBENCH_SWEEP_POINT(1024),
    COROBENCH_SWEEP_POINT(2048), COROBENCH_SWEEP_POINT(4096), COROBENCH_SWEEP_POINT(8192)};
#undef COROBENCH_SWEEP_POINT

// Measures the row's own record, so that the copies get that row's length and page offset.
void learn_pair_copies() { learn_copy_place_of(&stack_copy_pair_task); }
#endif

void learn_jump_copies() { learn_copy_place_of(&stack_copy_jump_task); }

}  // namespace

#if COROBENCH_REGISTER_PAIR
// The inner parentheses keep the comma between the template arguments from splitting the macro's
// arguments.
COROBENCH_CODE_OF(copies_coro2b, (copies_test<SwitchContext, Slice::kAsLeft>))
#endif
COROBENCH_CODE_OF(copies_coro2b_setjmp, (copies_test<JumpBuffer, Slice::kAsLeft>))

void add_stack_copy_lines(Lines* lines) {
#if COROBENCH_REGISTER_PAIR
  if (configuration_runs(kRegisterPairRow)) {
    add_line(lines, {"coro2b-resume-in-a-function", "coro2b, resume in a function:",
                     resume_in_a_function_test, learn_function_slice, nullptr, &function_slice});
    add_line(lines, variant<SwitchContext, LowMarkAsItFalls>("coro2b-low-mark-as-it-falls",
                                                             "coro2b, low mark as it falls:"));
    add_line(lines, variant<SwitchContext, NoCopies>("coro2b-no-copies", "coro2b, no copies:"));
    add_line(lines, variant<SwitchContext, CopyOutOnly>("coro2b-copy-out-only",
                                                        "coro2b, copy-out only:"));
    add_line(lines, {"copies-coro2b", "2x memcpy, coro2b:",
                     copies_test<SwitchContext, Slice::kAsLeft>, learn_pair_copies, nullptr,
                     &copy_place<SwitchContext>.length});
    add_line(lines, {"copies-written-coro2b", "slice just written, coro2b:",
                     copies_test<SwitchContext, Slice::kJustWritten>, learn_pair_copies, nullptr,
                     &copy_place<SwitchContext>.length});
    // Copies nothing and so reports no slice, but still needs the preparation, which sets
    // yield_words.
    add_line(lines, {"writes-alone-coro2b", "its writes alone, coro2b:",
                     writes_alone_test<SwitchContext>, learn_pair_copies, nullptr, nullptr});
  }
#endif
  if (configuration_runs(kJumpBufferRow)) {
    add_line(lines, variant<JumpBuffer, LowMarkAsItFalls>("coro2b-setjmp-low-mark-as-it-falls",
                                                          "coro2b/setjmp.h, low mark as it falls:"));
    add_line(lines, variant<JumpBuffer, NoCopies>("coro2b-setjmp-no-copies",
                                                  "coro2b/setjmp.h, no copies:"));
    add_line(lines, variant<JumpBuffer, CopyOutOnly>("coro2b-setjmp-copy-out-only",
                                                     "coro2b/setjmp.h, copy-out only:"));
    add_line(lines, {"copies-coro2b-setjmp", "2x memcpy, coro2b/setjmp.h:",
                     copies_test<JumpBuffer, Slice::kAsLeft>, learn_jump_copies, nullptr,
                     &copy_place<JumpBuffer>.length});
    add_line(lines, {"copies-written-coro2b-setjmp", "slice just written, coro2b/setjmp.h:",
                     copies_test<JumpBuffer, Slice::kJustWritten>, learn_jump_copies, nullptr,
                     &copy_place<JumpBuffer>.length});
    add_line(lines, {"writes-alone-coro2b-setjmp", "its writes alone, coro2b/setjmp.h:",
                     writes_alone_test<JumpBuffer>, learn_jump_copies, nullptr, nullptr});
  }
#if COROBENCH_REGISTER_PAIR
  // Added without asking configuration_runs, unlike the lines above.
  for (const Line& point : kSweep) add_line(lines, point);
#endif
}
