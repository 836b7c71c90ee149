// What copying the stack slice costs the stack-copying rows, split by measurement:
//   - "<row>, ...": the row's own mechanism and workload with one thing changed: the resume in a
//     function of its own (as first built), the low mark where it falls rather than on 16 bytes,
//     no copies at all, the copy-out alone. Leaving a copy out is sound here only because
//     nothing uses the stack below the producer between two transfers;
//   - "2x memcpy, <row>": the two runtime copies of a transfer alone, of the row's own slice
//     length, out of a source placed in its page as the row's slice is and into the row's own
//     save area;
//     with the row's transfers without copying ("coro1:" for the register-pair row) it makes the
//     row's floor;
//   - "same, slice just written" and "its writes alone": the same copies, with the words that a
//     yield writes just before its copy-out (its saved registers, its return address, its
//     spills) stored right before the copy-out and loaded right after the copy-in, and those
//     stores and loads without the copies: what copying a slice the processor has just written
//     costs over copying one it has not, which any stack-copying coroutine pays;
//   - "sweep K=...": the register-pair row with a consumer that keeps K more bytes live on its
//     stack, for K from 0 to 8192, so that a straight line through the clocks against the slice
//     length gives the cost of a transfer with nothing to copy and the cost of a copied byte.
#include <cstring>

#include "harness/runtime_stdio.h"
#include "mechanisms/stack_copy.h"
#include "reference/reference.h"

namespace {

// ---- the row with one thing changed -----------------------------------------------------------

struct LowMarkAsItFalls : RowCopies {
  static constexpr std::uintptr_t kLowMarkBoundary = 1;
};
struct NoCopies : RowCopies {
  static constexpr bool kCopyOut = false;
  static constexpr bool kCopyIn = false;
};
struct CopyOutOnly : RowCopies {
  static constexpr bool kCopyIn = false;
};

template <typename Context, typename Copies>
StackCopyTask<Context> variant_task;

template <typename Context, typename Copies>
std::uint32_t variant_test(std::uint8_t* data, std::uint32_t count) {
  return run_stack_copy<Context, Copies>(&variant_task<Context, Copies>, data, count);
}

std::size_t variant_slice;

template <typename Context, typename Copies>
void print_variant(const char* label) {
  variant_slice = steady_slice<Context, Copies>(&variant_task<Context, Copies>);
  print_reference_line(label, variant_test<Context, Copies>, &variant_slice);
}

#if COROBENCH_REGISTER_PAIR
StackCopyTask<SwitchContext> function_task;

// The register-pair row's resume as first built, in a function of its own.
COROBENCH_NOINLINE std::int32_t resume_in_a_function(StackCopyTask<SwitchContext>* task) {
  return stack_copy_resume(task, stack_copy_consumer<SwitchContext>);
}

std::uint32_t resume_in_a_function_test(std::uint8_t* data, std::uint32_t count) {
  reset_stream_task(&function_task);
  return run_producer(&function_task, data, count, resume_in_a_function);
}
#endif

// ---- the copies alone -------------------------------------------------------------------------

// Copies between two addresses cost what they cost at the same offset within a page: where a
// load's address matches an earlier store's but for the page, the processor takes the load for
// a dependent one. So the source sits at the row's slice's offset within its page, and the copy
// goes to the row's own save area.
alignas(4096) unsigned char copy_source[kStackSaveArea + 4096];
unsigned char* copy_save;
unsigned char* copy_from;
std::size_t copy_length;

std::uint32_t two_copies_test(std::uint8_t*, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count + 2; ++i) {
    std::memcpy(copy_save, copy_from, copy_length);
    std::memcpy(copy_from, copy_save, copy_length);
  }
  return count;
}

// The words a yield writes into its slice just before the copy-out and reads back just after
// the copy-in: eight saved registers, a return address and two spills, on 8-byte boundaries a
// little above the slice's start, where the yield's frame puts them.
const int kYieldWords = 11;
const std::size_t kYieldWordsOffset = 48;
std::uint64_t volatile* yield_words;
std::uint64_t words_read;

std::uint32_t written_copies_test(std::uint8_t*, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count + 2; ++i) {
    for (int w = 0; w < kYieldWords; ++w) yield_words[w] = i;
    std::memcpy(copy_save, copy_from, copy_length);
    std::memcpy(copy_from, copy_save, copy_length);
    for (int w = 0; w < kYieldWords; ++w) words_read += yield_words[w];
  }
  return count;
}

std::uint32_t writes_alone_test(std::uint8_t*, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count + 2; ++i) {
    for (int w = 0; w < kYieldWords; ++w) yield_words[w] = i;
    for (int w = 0; w < kYieldWords; ++w) words_read += yield_words[w];
  }
  return count;
}

// Learns the row's slice from its own record, then times the two copies of it, alone and with
// the yield's writes.
template <typename Context>
void print_copies(const char* label, StackCopyTask<Context>* task) {
  copy_length = steady_slice(task);
  copy_from = copy_source + reinterpret_cast<std::uintptr_t>(task->stack_low) % 4096;
  copy_save = task->stack_save;
  yield_words = reinterpret_cast<std::uint64_t*>(
      (reinterpret_cast<std::uintptr_t>(copy_from) + kYieldWordsOffset) & ~std::uintptr_t{7});
  print_reference_line(label, two_copies_test, &copy_length);
  print_reference_line("same, slice just written:", written_copies_test, &copy_length);
  print_reference_line("its writes alone:", writes_alone_test);
}

// ---- the sweep --------------------------------------------------------------------------------
#if COROBENCH_REGISTER_PAIR

StackCopyTask<SwitchContext> sweep_task;
std::size_t sweep_slice;
unsigned char* volatile live_area;

// The consumer under a frame that keeps K bytes live across every yield: the area's address
// escapes, so the compiler keeps it for as long as the consumer runs.
template <std::size_t K>
void consumer_keeping(StackCopyTask<SwitchContext>* task) {
  unsigned char area[K];
  live_area = area;
  stack_copy_consumer<SwitchContext>(task);
}

template <>
void consumer_keeping<0>(StackCopyTask<SwitchContext>* task) {
  stack_copy_consumer<SwitchContext>(task);
}

template <std::size_t K>
std::uint32_t sweep_test(std::uint8_t* data, std::uint32_t count) {
  reset_stream_task(&sweep_task);
  return run_producer(&sweep_task, data, count, [](StackCopyTask<SwitchContext>* task) {
    return stack_copy_resume(task, consumer_keeping<K>);
  });
}

struct SweepPoint {
  std::size_t k;
  TestFn entry;
  StackCopyBody<SwitchContext> consumer;
};

template <std::size_t K>
constexpr SweepPoint point() {
  return {K, sweep_test<K>, consumer_keeping<K>};
}

const SweepPoint kSweep[] = {point<0>(),    point<1>(),    point<2>(),    point<4>(),
                             point<8>(),    point<16>(),   point<32>(),   point<64>(),
                             point<128>(),  point<256>(),  point<512>(),  point<1024>(),
                             point<2048>(), point<4096>(), point<8192>()};

#endif

}  // namespace

void print_stack_copy_lines() {
#if COROBENCH_REGISTER_PAIR
  if (configuration_runs(kRegisterPairRow)) {
    std::size_t slice = steady_slice(&function_task);
    print_reference_line("coro2b, resume in a function:", resume_in_a_function_test, &slice);
    print_variant<SwitchContext, LowMarkAsItFalls>("coro2b, low mark as it falls:");
    print_variant<SwitchContext, NoCopies>("coro2b, no copies:");
    print_variant<SwitchContext, CopyOutOnly>("coro2b, copy-out only:");
    print_copies("2x memcpy, coro2b:", &stack_copy_pair_task);
  }
#endif
  if (configuration_runs(kJumpBufferRow)) {
    print_variant<JumpBuffer, LowMarkAsItFalls>("coro2b/setjmp.h, low mark as it falls:");
    print_variant<JumpBuffer, NoCopies>("coro2b/setjmp.h, no copies:");
    print_variant<JumpBuffer, CopyOutOnly>("coro2b/setjmp.h, copy-out only:");
    print_copies("2x memcpy, coro2b/setjmp.h:", &stack_copy_jump_task);
  }
#if COROBENCH_REGISTER_PAIR
  for (const SweepPoint& point : kSweep) {
    char label[32];
    runtime_sprintf(label, "sweep K=%u:", static_cast<unsigned>(point.k));
    sweep_slice = steady_slice<SwitchContext>(&sweep_task, point.consumer);
    print_reference_line(label, point.entry, &sweep_slice);
  }
#endif
}
