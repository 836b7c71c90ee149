// The catalogue of lines: the rows under their ids, the registry's lines, then the families.
#include <cstdlib>
#include <cstring>

#include "harness/rows.h"
#include "mechanisms/fiber.h"
#include "mechanisms/separate_stack.h"
#include "reference/reference.h"

// The registry of the reference lines that need nothing but their entry, in the order they
// print, each a C name (its underscores the id's dashes) and a label:
//   LINE: a line whose role the rows decide: a floor where a row names it, an investigation
//     otherwise;
//   ALTERNATIVE: what a C++ user would take instead of a row, timed in every report;
//   CONTROL: the copy of a floor (the last name) that the control pairs with it.
// An entry reaches its line's code through the line's anchor (COROBENCH_CODE_OF in its own
// file), so that a line named here and defined nowhere does not link. Lines that only some
// configurations build, or that need a preparation or a slice, are added by their families.
#define COROBENCH_REFERENCE_LINES(LINE, ALTERNATIVE, CONTROL)       \
  LINE(indirect_call, "indirect call:")                             \
  LINE(setjmp_pairs, "2x setjmp+longjmp:")                          \
  LINE(setjmp_ping_pong, "same, ping-pong:")                        \
  LINE(setjmp_in_functions, "same, in functions:")                  \
  LINE(fiber_pair, "SwitchToFiber pair:")                           \
  ALTERNATIVE(cpp20_coroutine, "C++20 coroutine:")                  \
  ALTERNATIVE(library_switch, "library switch:")                    \
  ALTERNATIVE(state_machine, "state machine:")                      \
  CONTROL(indirect_call_copy, "indirect call, its copy:", indirect_call)

void add_line(Lines* lines, const Line& line) {
  // The catalogue is fixed at build time; outgrowing it is a programming error.
  if (lines->count == kMaxLines) std::abort();
  lines->line[lines->count++] = line;
}

const Line* find_line(const Lines* lines, const char* id) {
  for (std::size_t k = 0; k < lines->count; ++k)
    if (std::strcmp(lines->line[k].id, id) == 0) return &lines->line[k];
  return nullptr;
}

#define COROBENCH_DECLARE_ANCHOR(name, ...) extern "C" TestFn corobench_code_##name;
COROBENCH_REFERENCE_LINES(COROBENCH_DECLARE_ANCHOR, COROBENCH_DECLARE_ANCHOR,
                          COROBENCH_DECLARE_ANCHOR)
#undef COROBENCH_DECLARE_ANCHOR

#define COROBENCH_ROW_ANCHOR(name, label, entry, flag, floor, releases) COROBENCH_CODE_OF(name, entry)
COROBENCH_ROWS(COROBENCH_ROW_ANCHOR)
#undef COROBENCH_ROW_ANCHOR

namespace {

// A row that keeps nothing of an execution.
constexpr void (*release_nothing)() = nullptr;

// A floor as the table writes it, "coro1 + copies_coro2b": its parts, and the longest one's length.
constexpr int parts_in(const char* floor) {
  int parts = 1;
  for (; *floor; ++floor) parts += *floor == '+';
  return parts;
}
constexpr std::size_t longest_part(const char* floor) {
  std::size_t longest = 0, length = 0;
  for (; *floor; ++floor) {
    length = *floor == '+' || *floor == ' ' ? 0 : length + 1;
    longest = length > longest ? length : longest;
  }
  return longest;
}

// Every id, dashed, fits a buffer of kIdSize; a label, unpadded, one of kLabelWidth + 1.
constexpr std::size_t kIdSize = 32;

#define COROBENCH_CHECK_ROW(name, label, entry, flag, floor, releases)                          \
  static_assert(sizeof #name <= kIdSize && sizeof #releases <= kIdSize &&                      \
                    longest_part(#floor) < kIdSize,                                            \
                "an id of row " #name " is longer than its buffer");                           \
  static_assert(parts_in(#floor) <= kMaxParts, "the floor of row " #name " has too many parts"); \
  static_assert(plain_text(label), "the label of row " #name " is not plain text");
COROBENCH_ROWS(COROBENCH_CHECK_ROW)
#undef COROBENCH_CHECK_ROW

#define COROBENCH_CHECK_LINE(name, label, ...)                                          \
  static_assert(sizeof #name <= kIdSize, "the id of line " #name " is longer than its buffer"); \
  static_assert(plain_text(label), "the label of line " #name " is not plain text");
COROBENCH_REFERENCE_LINES(COROBENCH_CHECK_LINE, COROBENCH_CHECK_LINE, COROBENCH_CHECK_LINE)
#undef COROBENCH_CHECK_LINE

// The one place where a C name becomes an id: its underscores become dashes. A space or a plus
// ends it.
const char* dashed(char* to, const char* name) {
  char* start = to;
  for (; *name && *name != ' ' && *name != '+'; ++name, ++to) *to = *name == '_' ? '-' : *name;
  *to = '\0';
  return start;
}

// ---- the rows -----------------------------------------------------------------------------------

struct RowSource {
  const char* floor;
  const char* releases;
  void (*release)();
};
#define COROBENCH_ROW_SOURCE(name, label, entry, flag, floor, releases) \
  {#floor, #releases, release_##releases},
const RowSource kRowSources[kRowCount] = {COROBENCH_ROWS(COROBENCH_ROW_SOURCE)};
#undef COROBENCH_ROW_SOURCE

struct RowText {
  char id[kIdSize];
  char label[kLabelWidth + 1];
  char floor[kMaxParts][kIdSize];
  char releases[kIdSize];
};
RowText row_text[kRowCount];
ReferenceRow reference_row[kRowCount];

// The label without the padding and the value's format.
const char* unpadded(char* to, const char* format) {
  std::size_t end = kLabelWidth;
  std::memcpy(to, format, end);
  while (end > 0 && to[end - 1] == ' ') --end;
  to[end] = '\0';
  return to;
}

void read_row(std::size_t r) {
  const Row& row = rows[r];
  const RowSource& source = kRowSources[r];
  RowText& text = row_text[r];
  ReferenceRow& out = reference_row[r];
  out.id = dashed(text.id, row.name);
  out.label = unpadded(text.label, row.format);
  out.kind = kRunnerFlagNames[row.flag];
  out.run = configuration_runs(row.flag);
  out.entry = row.entry;
  // The parts, "coro1 + copies_coro2b", by hand: the Microsoft programs' runtime has no strchr.
  out.parts = 0;
  for (const char* part = source.floor; out.parts < kMaxParts;) {
    out.floor[out.parts] = dashed(text.floor[out.parts], part);
    ++out.parts;
    while (*part && *part != '+') ++part;
    if (!*part) break;
    while (*part == '+' || *part == ' ') ++part;
  }
  out.release = source.release;
  out.releases = source.release ? dashed(text.releases, source.releases) : nullptr;
}

// ---- the registry -------------------------------------------------------------------------------

struct Registered {
  const char* name;
  const char* label;
  const TestFn* anchor;
  Role role;  // kInvestigation for a LINE: a row that names it makes it a floor
  const char* floor;
};
#define COROBENCH_REGISTER_LINE(name, label) \
  {#name, label, &corobench_code_##name, Role::kInvestigation, nullptr},
#define COROBENCH_REGISTER_ALTERNATIVE(name, label) \
  {#name, label, &corobench_code_##name, Role::kAlternative, nullptr},
#define COROBENCH_REGISTER_CONTROL(name, label, floor) \
  {#name, label, &corobench_code_##name, Role::kControl, #floor},
const Registered kRegistry[] = {COROBENCH_REFERENCE_LINES(
    COROBENCH_REGISTER_LINE, COROBENCH_REGISTER_ALTERNATIVE, COROBENCH_REGISTER_CONTROL)};
#undef COROBENCH_REGISTER_LINE
#undef COROBENCH_REGISTER_ALTERNATIVE
#undef COROBENCH_REGISTER_CONTROL
constexpr std::size_t kRegistered = sizeof kRegistry / sizeof kRegistry[0];

char registry_ids[kRegistered][kIdSize];
const char kControlSeries[] = "control";
char control_floor[kIdSize];
Control the_control;

bool tables_read = false;

// The ids with dashes, once: every use of the tables comes through here.
void read_tables() {
  if (tables_read) return;
  for (std::size_t r = 0; r < kRowCount; ++r) read_row(r);
  for (std::size_t k = 0; k < kRegistered; ++k) {
    dashed(registry_ids[k], kRegistry[k].name);
    if (kRegistry[k].role == Role::kControl)
      the_control = {kControlSeries, registry_ids[k], dashed(control_floor, kRegistry[k].floor)};
  }
  tables_read = true;
}

bool is_floor(const char* id) {
  for (const ReferenceRow& row : reference_row)
    for (int k = 0; k < row.parts; ++k)
      if (std::strcmp(row.floor[k], id) == 0) return true;
  return the_control.floor && std::strcmp(the_control.floor, id) == 0;
}

}  // namespace

const ReferenceRow* reference_rows() {
  read_tables();
  return reference_row;
}

const Control& control() {
  read_tables();
  return the_control;
}

Role role_of(const char* id) {
  read_tables();
  for (const ReferenceRow& row : reference_row)
    if (std::strcmp(row.id, id) == 0) return Role::kRow;
  for (std::size_t k = 0; k < kRegistered; ++k)
    if (kRegistry[k].role != Role::kInvestigation && std::strcmp(registry_ids[k], id) == 0)
      return kRegistry[k].role;
  return is_floor(id) ? Role::kFloor : Role::kInvestigation;
}

const char* role_name(Role role) {
  switch (role) {
    case Role::kRow: return "row";
    case Role::kFloor: return "floor";
    case Role::kAlternative: return "alternative";
    case Role::kControl: return "control";
    case Role::kInvestigation: break;
  }
  return "investigation";
}

void add_rows(Lines* lines) {
  for (std::size_t r = 0; r < kRowCount; ++r) {
    const ReferenceRow& row = reference_rows()[r];
    if (row.run) add_line(lines, {row.id, row.label, row.entry, nullptr, row.release, nullptr});
  }
}

void add_reference_lines(Lines* lines) {
  read_tables();
  for (std::size_t k = 0; k < kRegistered; ++k)
    add_line(lines, {registry_ids[k], kRegistry[k].label, *kRegistry[k].anchor, nullptr, nullptr,
                     nullptr});
  add_switch_floors(lines);
  add_stack_copy_lines(lines);
}
