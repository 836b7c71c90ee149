/*
 * Exercises the two halves of the byte-summing workload apart from each other, with no real
 * coroutine switch. The consumer half runs against a scripted yield that refills the window
 * through the shared global producer, which is replaced before each use so that no test sees an
 * earlier one's yields. The producer half runs against a scripted resume that returns listed
 * statuses and records the window it was given. The remaining tests call the read and the reset
 * directly on a hand-built record.
 */
#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "workload/stream_task.h"

namespace {

// A producer driven by the consumer's yields, so that the consumer can run without a coroutine:
// every yield with 1 hands over the next window of `window_size` bytes of `input` (or the empty
// window with the end-of-input flag), `rounds` times over the same bytes.
struct ScriptedProducer {
  std::vector<std::uint8_t> input;
  // Must divide the input's size: the yield adds it to position unclamped, so a remainder would
  // put the window's end past the buffer.
  std::uint32_t window_size = 1;
  int rounds = 1;
  int round = 0;
  std::uint32_t position = 0;
  std::vector<std::int32_t> yields;
} producer;

void scripted_yield(StreamTask* task, std::int32_t status) {
  // Recorded before the early return, so the final kFinished appears in the list too.
  producer.yields.push_back(status);
  if (status != kNeedsInput) return;
  std::uint8_t* data = producer.input.data();
  // The round counter advances only when the input is used up. With 17 rounds the position is
  // rewound 16 times, and the 17th exhaustion falls through to the end of input.
  if (producer.position >= producer.input.size() && ++producer.round < producer.rounds)
    producer.position = 0;
  if (producer.position >= producer.input.size()) {
    hand_over(task, data, static_cast<std::uint32_t>(producer.input.size()),
              static_cast<std::uint32_t>(producer.input.size()));
    return;
  }
  task->end_of_input = 0;
  task->window.cursor = task->window.begin = data + producer.position;
  producer.position += producer.window_size;
  task->window.end = data + producer.position;
}

StreamTask run_consumer(std::vector<std::uint8_t> input, std::uint32_t window_size = 1,
                        int rounds = 1) {
  // The returned task's window points into producer.input, so it stays valid only until the next
  // assignment here.
  producer = ScriptedProducer{};
  producer.input = std::move(input);
  producer.window_size = window_size;
  producer.rounds = rounds;
  StreamTask task;
  reset_stream_task(&task);
  summing_consumer<StreamTask, scripted_yield>(&task);
  return task;
}

TEST(SummingConsumer, CountZeroYieldsOnceForInputThenFinishesWithZero) {
  StreamTask task = run_consumer({});
  EXPECT_EQ(0, task.result);
  EXPECT_EQ((std::vector<std::int32_t>{kNeedsInput, kFinished}), producer.yields);
}

TEST(SummingConsumer, CountOneGivesTheByte) {
  StreamTask task = run_consumer({200});
  EXPECT_EQ(200, task.result);
  EXPECT_EQ((std::vector<std::int32_t>{kNeedsInput, kNeedsInput, kFinished}), producer.yields);
}

TEST(SummingConsumer, AddsBytesOf255AsValuesNotAsTheEndOfInput) {
  // Four one-byte windows, the empty one and the finish make six yields; the sum is 255 + 255 + 1
  // + 255 = 766.
  StreamTask task = run_consumer({255, 255, 1, 255});
  EXPECT_EQ(766, task.result);
  EXPECT_EQ(6u, producer.yields.size());
}

TEST(SummingConsumer, SumWrapsModulo2To32) {
  // 17 windows of 1 MiB of 255 add up to 4,546,621,440, beyond 32 bits.
  const std::uint32_t mib = 1u << 20;
  // Sixteen windows would give 4,278,190,080, still below 2^32, so the seventeenth is the one that
  // wraps.
  StreamTask task = run_consumer(std::vector<std::uint8_t>(mib, 255), mib, 17);
  std::uint64_t total = 255ull * mib * 17;
  EXPECT_EQ(static_cast<std::uint32_t>(total), static_cast<std::uint32_t>(task.result));
}

TEST(SummingConsumer, LeavesTheReservedFieldsNull) {
  StreamTask task = run_consumer({1, 2, 3});
  for (void* field : task.window.reserved) EXPECT_EQ(nullptr, field);
}

TEST(NextByte, ConsumesAByteEvenWhenTheEndOfInputFlagIsAlreadySet) {
  std::uint8_t byte = 77;
  StreamTask task;
  reset_stream_task(&task);
  task.window.cursor = task.window.begin = &byte;
  task.window.end = &byte + 1;
  task.end_of_input = 1;
  producer = ScriptedProducer{};
  EXPECT_EQ(77, (next_byte<StreamTask, scripted_yield>(&task)));
  // The window is now empty and the flag is set, so the read ends without yielding.
  EXPECT_EQ(-1, (next_byte<StreamTask, scripted_yield>(&task)));
  EXPECT_TRUE(producer.yields.empty());
}

TEST(ResetStreamTask, ClearsTheCommonFields) {
  std::uint8_t byte = 0;
  StreamTask task;
  // Every field starts with a value the reset must change, so one it skipped would show.
  task.status = 5;
  task.window = StreamWindow{&byte, &byte, &byte, {&byte, &byte, &byte}};
  task.end_of_input = 1;
  task.result = 9;
  reset_stream_task(&task);
  EXPECT_EQ(0, task.status);
  EXPECT_EQ(nullptr, task.window.cursor);
  EXPECT_EQ(nullptr, task.window.begin);
  EXPECT_EQ(nullptr, task.window.end);
  for (void* field : task.window.reserved) EXPECT_EQ(nullptr, field);
  EXPECT_EQ(0, task.end_of_input);
  EXPECT_EQ(kNoSum, task.result);
}

// A stand-in for a mechanism's resume: records the window it finds at each call and returns
// the scripted statuses in turn (the last one for ever after).
struct ScriptedResume {
  std::vector<std::int32_t> statuses;
  struct Seen {
    std::uint8_t* cursor;
    std::uint8_t* begin;
    std::uint8_t* end;
    std::int32_t end_of_input;
  };
  std::vector<Seen> seen;

  std::int32_t operator()(StreamTask* task) {
    seen.push_back({task->window.cursor, task->window.begin, task->window.end,
                    task->end_of_input});
    std::size_t k = seen.size() - 1;
    // Past the list's end the last status repeats: with {1}, the fourth call has k = 3 and reads
    // index 0. The list must not be empty, or the index would wrap around.
    return statuses[k < statuses.size() ? k : statuses.size() - 1];
  }
};

TEST(RunProducer, HandsOverOneByteWindowsThenAnEmptyOneWithTheFlag) {
  std::uint8_t data[3] = {4, 5, 6};
  StreamTask task;
  reset_stream_task(&task);
  // Passed by std::ref below because run_producer takes its resume by value; a copy would keep the
  // recorded windows to itself.
  ScriptedResume resume{{1, 1, 1, 1, 0}, {}};
  task.result = 15;  // as the consumer would leave it
  // Three bytes take 3 + 2 = 5 resumes. The last status is 0, so the stored 15 is returned
  // untouched.
  EXPECT_EQ(15u, run_producer(&task, data, 3, std::ref(resume)));
  ASSERT_EQ(5u, resume.seen.size());
  // The first resume comes before any hand-over and finds the reset window; hand-over i is
  // therefore seen by call i + 1.
  EXPECT_EQ(nullptr, resume.seen[0].cursor);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(data + i, resume.seen[i + 1].cursor);
    EXPECT_EQ(data + i, resume.seen[i + 1].begin);
    EXPECT_EQ(data + i + 1, resume.seen[i + 1].end);
    EXPECT_EQ(0, resume.seen[i + 1].end_of_input);
  }
  EXPECT_EQ(data + 3, resume.seen[4].begin);
  EXPECT_EQ(data + 3, resume.seen[4].end);
  EXPECT_EQ(1, resume.seen[4].end_of_input);
}

TEST(RunProducer, CountZeroMakesTwoResumes) {
  std::uint8_t data[1] = {9};
  StreamTask task;
  reset_stream_task(&task);
  // With a count of 0, the first hand-over already has i >= count, so it gives the empty window
  // and the flag.
  ScriptedResume resume{{1, 0}, {}};
  run_producer(&task, data, 0, std::ref(resume));
  ASSERT_EQ(2u, resume.seen.size());
  EXPECT_EQ(data, resume.seen[1].begin);
  EXPECT_EQ(data, resume.seen[1].end);
  EXPECT_EQ(1, resume.seen[1].end_of_input);
}

TEST(RunProducer, AConsumerThatNeverFinishesMakesTheEntryReturnOne) {
  std::uint8_t data[2] = {1, 1};
  StreamTask task;
  reset_stream_task(&task);
  ScriptedResume resume{{1}, {}};
  // All 2 + 2 resumes return 1, and that nonzero last status replaces the result cell.
  EXPECT_EQ(1u, run_producer(&task, data, 2, std::ref(resume)));
  EXPECT_EQ(4u, resume.seen.size());
}

TEST(RunProducer, NoSumStoredAndALastStatusOfZeroGivesMinusOne) {
  std::uint8_t data[1] = {1};
  StreamTask task;
  reset_stream_task(&task);
  // Status 0 from the start means no window is ever handed over, and the result keeps its reset
  // value.
  ScriptedResume resume{{0}, {}};
  EXPECT_EQ(static_cast<std::uint32_t>(kNoSum), run_producer(&task, data, 1, std::ref(resume)));
}

}  // namespace
