// The reference program: what each technique's transfers cost at the least on this machine (the
// floors of the rows), and what a C++ user would use instead, timed as the rows are so that the
// figures can be set side by side. Not part of the benchmark.
//
// Every line is a TestFn over the benchmark's buffer that covers as many transfers as a row
// would for the same count: the count plus the two hand-overs of start and end. Its value comes
// from the work it did, as a row's does: the consumer's sum, or the transfers that the other
// side of a switch counted. A line that works returns its count; any other value is a failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "harness/harness.h"
#include "mechanisms/stack_copy.h"

constexpr std::uint32_t kTransfers = kDataLength + 2;

// A symbol of C linkage that holds a line's entry, corobench_code_<the line's id with its dashes
// as underscores>: the build follows the line's code from it to hash it
// (scripts/code_hashes.py), so that two reports can tell whether a line's code changed.
#define COROBENCH_CODE_OF(name, entry) \
  extern "C" {                         \
  TestFn corobench_code_##name = entry; \
  }

// Whether a text goes into JSON as it is: no quote, backslash or control character.
constexpr bool plain_text(const char* text) {
  for (; *text; ++text)
    if (*text == '"' || *text == '\\' || static_cast<unsigned char>(*text) < 0x20) return false;
  return true;
}

// One measured line. The id is a word that scripts key on; the label is what a reader sees.
struct Line {
  const char* id;
  const char* label;
  TestFn entry;
  // Run once before the line is first timed, outside any timed interval: learns what the entry
  // needs (the slice of a row, say). May be null.
  void (*prepare)();
  // Run after every execution, outside the timed interval: gives back what one execution keeps
  // for good (a separate stack, a fiber). A whole run of the benchmark keeps five; thousands of
  // short rounds could not. May be null.
  void (*release)();
  // The bytes a stack-copying line copies each way, known once prepare has run; null elsewhere.
  const std::size_t* slice;
};

// A catalogue of lines, filled in the order they print. Fixed storage: the program allocates
// nothing of its own besides what the lines measure.
constexpr std::size_t kMaxLines = 64;
struct Lines {
  Line line[kMaxLines];
  std::size_t count;
};

void add_line(Lines* lines, const Line& line);
const Line* find_line(const Lines* lines, const char* id);

// The rows as lines under their ids, in table order, where this configuration runs them.
void add_rows(Lines* lines);

// Every reference line of this configuration: the registry's (reference/lines.cpp), then the
// families that only some configurations build, or that need more than an entry, in the order
// they print. Each family adds only what this configuration can run: the register-pair lines
// where that switch is built, the lines of a row where the row is run.
void add_reference_lines(Lines* lines);
void add_switch_floors(Lines* lines);
void add_stack_copy_lines(Lines* lines);

// What a line is to the reports: a row; a floor, which some row's cost is set against; what a
// user would take instead of a row (an alternative), timed on its own in every report; the copy
// of a floor that the control pairs with it; or an investigation, timed on request alone. Only
// the registry and the row table decide it.
enum class Role { kRow, kFloor, kAlternative, kControl, kInvestigation };
Role role_of(const char* id);
const char* role_name(Role role);

// A floor has one part, or two whose costs add up.
constexpr int kMaxParts = 2;

// A row of harness/rows.h as the reference program and its manifest see it, its ids with dashes.
struct ReferenceRow {
  const char* id;
  const char* label;  // without its padding
  const char* kind;   // the runner flag's name
  bool run;           // whether this configuration runs it
  TestFn entry;
  const char* floor[kMaxParts];
  int parts;
  const char* releases;  // what the row keeps of an execution, given back after it; null: nothing
  void (*release)();
};
// kRowCount of them, in table order.
const ReferenceRow* reference_rows();

// The control: a floor against a copy of itself at another place in the program, as the series
// `id`. Its ratio is 1 but for what the schedule and the placement of code and data cannot
// resolve.
struct Control {
  const char* id;
  const char* line;
  const char* floor;
};
const Control& control();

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

// Times a line best of five over the benchmark's buffer, as the rows are timed, and prints it:
// the label, the value and the clocks in the rows' format, then clocks per transfer and, where
// the line has a slice, its length.
void print_reference_line(const Line& line);

// Prints the manifest of this configuration's programs (one JSON object: the rows, their floors,
// the lines and their roles, the values, the output's format and the limits); false where a text
// would have needed escaping, and the output is no JSON.
bool print_manifest();

// The time-stamp counter's rate, measured against the system's performance counter over the
// given time.
double measure_counter_hz(double seconds);
