// What copying the stack slice costs the stack-copying rows, split by measurement:
//   - "<row>, ...": the row's own mechanism and workload with one thing changed: the resume in a
//     function of its own (as first built), the low mark where it falls rather than on 16 bytes,
//     no copies at all, the copy-out alone. Leaving a copy out is sound here only because
//     nothing uses the stack below the producer between two transfers;
//   - "2x memcpy, <row>": the two runtime copies of a transfer alone, of the row's own slice
//     length, out of a source placed in its page as the row's slice is and into the row's own
//     save area; with the row's transfers without copying ("coro1:" for the register-pair row)
//     it makes the row's floor;
//   - "slice just written, <row>" and "its writes alone, <row>": the same copies, with the words
//     that a yield writes just before its copy-out (its saved registers, its return address, its
//     spills) stored right before the copy-out and loaded right after the copy-in, and those
//     stores and loads without the copies: what copying a slice the processor has just written
//     costs over copying one it has not, which any stack-copying coroutine pays;
//   - "sweep K=...": the register-pair row with a consumer that keeps K more bytes live on its
//     stack, for K from 0 to 8192, so that a straight line through the clocks against the slice
//     length gives the cost of a transfer with nothing to copy and the cost of a copied byte.
#pragma once

#include <cstdint>
#include <cstring>

#include "mechanisms/stack_copy.h"
#include "reference/reference.h"

// Where the copies-alone lines of one row copy: the row's slice length, a source at the row's
// slice's offset within its page (where a load's address matches an earlier store's but for the
// page, the processor takes the load for a dependent one) and the row's own save area, and the
// words a yield writes just above the slice's start.
struct CopyPlace {
  std::size_t length;
  unsigned char* from;
  unsigned char* save;
  std::uint64_t volatile* yield_words;
};

// Eight saved registers, a return address and two spills, on 8-byte boundaries a little above
// the slice's start, where the yield's frame puts them.
constexpr int kYieldWords = 11;
constexpr std::size_t kYieldWordsOffset = 48;

// The place of the row whose record is task, learnt from one resume of it.
template <typename Context>
CopyPlace copy_place;

void learn_copy_place(CopyPlace* place, std::size_t length, const std::uint8_t* low,
                      unsigned char* save);

template <typename Context>
void learn_copy_place_of(StackCopyTask<Context>* task) {
  std::size_t length = steady_slice(task);
  learn_copy_place(&copy_place<Context>, length, task->stack_low, task->stack_save);
}

extern std::uint64_t words_read;

// The two copies alone, or with the slice just written where the row's yield writes it and read
// back after the copies, as its consumer reads it. Each line counts the transfers whose copies
// moved a slice: none, where the place was never learnt.
enum class Slice { kAsLeft, kJustWritten };

template <typename Context, Slice kSlice>
std::uint32_t copies_test(std::uint8_t*, std::uint32_t count) {
  const CopyPlace& place = copy_place<Context>;
  std::uint32_t moved = 0;
  for (std::uint32_t i = 0; i < count + 2; ++i) {
    if constexpr (kSlice == Slice::kJustWritten)
      for (int w = 0; w < kYieldWords; ++w) place.yield_words[w] = i;
    std::memcpy(place.save, place.from, place.length);
    std::memcpy(place.from, place.save, place.length);
    if constexpr (kSlice == Slice::kJustWritten)
      for (int w = 0; w < kYieldWords; ++w) words_read += place.yield_words[w];
    moved += place.length != 0;
  }
  return moved - 2;
}

// Counts the transfers whose words read back as written.
template <typename Context>
std::uint32_t writes_alone_test(std::uint8_t*, std::uint32_t count) {
  const CopyPlace& place = copy_place<Context>;
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; i < count + 2; ++i) {
    for (int w = 0; w < kYieldWords; ++w) place.yield_words[w] = i;
    std::uint64_t read = 0;
    for (int w = 0; w < kYieldWords; ++w) read += place.yield_words[w];
    words_read += read;
    kept += read == std::uint64_t{kYieldWords} * i;
  }
  return kept - 2;
}
