// The reference program: what each technique's transfers cost at the least on this machine (the
// floors of the rows), and what a C++ user would use instead, timed as the rows are so that the
// figures can be set side by side. Built for the x86-64 configurations; not part of the benchmark.
//
// Every line is a TestFn over the benchmark's buffer, timed best of five by the rows' own runner,
// and covers as many transfers as a row: the count plus the two hand-overs of start and end.
// A line that works reports 10000000, like a row; any other value is a failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "harness/harness.h"
#include "mechanisms/stack_copy.h"

constexpr std::uint32_t kTransfers = kDataLength + 2;

// Times the entry and prints its line: the label, the value and the clocks in the rows' format,
// then clocks per transfer and, where slice is given, the length it holds after the run (the
// bytes a stack-copying line copies each way).
void print_reference_line(const char* label, TestFn entry, const std::size_t* slice = nullptr);

// The slice of a stack-copying consumer suspended in its read, as it is at every transfer but the
// last (whose yield the consumer may reach by a jump, without its own frame): one resume of a
// fresh record. The record is left with a consumer suspended, which its next reset forgets.
template <typename Context, typename Copies = RowCopies>
std::size_t steady_slice(StackCopyTask<Context>* task,
                         StackCopyBody<Context> body = stack_copy_consumer<Context, Copies>) {
  reset_stream_task(task);
  stack_copy_resume<Copies>(task, body);
  return static_cast<std::size_t>(task->stack_base - task->stack_low);
}

// The families of lines, in the order they print.
void print_counter_frequency();
void print_switch_floors();
void print_cpp20_coroutine();
void print_stack_copy_lines();
void print_fiber_floor();
