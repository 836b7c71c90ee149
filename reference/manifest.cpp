// The manifest: what the programs of this configuration are, for every reader that would
// otherwise copy it (the report, the scripts, the tests), written from the tables themselves.
#include <cstdio>

#include "harness/runtime_stdio.h"
#include "reference/probe.h"
#include "reference/reference.h"
#include "reference/rounds.h"

namespace {

// ---- a JSON writer: items separated as they come, a container's items on lines of their own
// where it asks for that -------------------------------------------------------------------------

struct Level {
  bool first;
  bool lines;
};
constexpr int kMostDepth = 8;
Level levels[kMostDepth];
int depth = 0;

// Whether every text printed went into JSON as it is.
bool all_plain = true;

void new_line() {
  runtime_printf("\n");
  for (int k = 0; k < depth; ++k) runtime_printf("  ");
}

// Before an item: the comma after the one before it, the line or space, and its name in an object.
void item(const char* name) {
  Level& level = levels[depth];
  if (!level.first) runtime_printf(",");
  if (level.lines)
    new_line();
  else if (!level.first)
    runtime_printf(" ");
  level.first = false;
  if (name) runtime_printf("\"%s\": ", name);
}

// The brackets as texts: the Microsoft programs' own printf formats no characters.
void begin(const char* name, const char* bracket, bool lines) {
  if (depth > 0) item(name);
  runtime_printf("%s", bracket);
  levels[++depth] = {true, lines};
}

void end(const char* bracket) {
  bool lines = levels[depth].lines;
  --depth;
  if (lines) new_line();
  runtime_printf("%s", bracket);
}

// Every number of the manifest is a whole one that fits an int.
void number(const char* name, int value) {
  item(name);
  runtime_printf("%i", value);
}

void boolean(const char* name, bool value) {
  item(name);
  runtime_printf("%s", value ? "true" : "false");
}

// A text that needs no escaping (checked at compile time where the text is known then), or null.
void text(const char* name, const char* value) {
  item(name);
  if (!value) {
    runtime_printf("null");
    return;
  }
  all_plain = all_plain && plain_text(value);
  runtime_printf("\"%s\"", value);
}

void texts(const char* name, const char* const* values, int count) {
  begin(name, "[", false);
  for (int k = 0; k < count; ++k) text(nullptr, values[k]);
  end("]");
}

// ---- what the manifest says ----------------------------------------------------------------------

static_assert(kDashThreshold == static_cast<int>(kDashThreshold), "a whole number of clocks");
static_assert(kMaxRoundSeconds == static_cast<int>(kMaxRoundSeconds) &&
                  kMaxRoundMilliseconds == static_cast<int>(kMaxRoundMilliseconds),
              "whole seconds and milliseconds");

void print_values() {
  begin("values", "{", false);
  number("works", static_cast<int>(kExpectedSum));
  number("not_run", static_cast<int>(kNotRunResult));
  begin("failures", "[", true);
  for (const FailureCode& failure : kFailureCodes) {
    begin(nullptr, "{", false);
    number("value", failure.value);
    text("meaning", failure.meaning);
    end("}");
  }
  end("]");
  end("}");
}

void print_output_and_limits() {
  begin("output", "{", false);
  number("label_width", static_cast<int>(kLabelWidth));
  text("dash_field", kDashField);
  number("dash_below", static_cast<int>(kDashThreshold));
  number("executions", kExecutionsPerRow);
  number("data_length", static_cast<int>(kDataLength));
  number("transfers", static_cast<int>(kTransfers));
  end("}");
  begin("limits", "{", false);
  number("seconds", static_cast<int>(kMaxRoundSeconds));
  number("milliseconds", static_cast<int>(kMaxRoundMilliseconds));
  number("stack_offset", static_cast<int>(kMaxStackOffset));
  number("data_offset", static_cast<int>(kMaxDataOffset));
  number("stack_multiple", static_cast<int>(kStackOffsetMultiple));
  end("}");
}

void print_rows() {
  begin("rows", "[", true);
  for (std::size_t r = 0; r < kRowCount; ++r) {
    const ReferenceRow& row = reference_rows()[r];
    begin(nullptr, "{", false);
    text("id", row.id);
    text("label", row.label);
    text("kind", row.kind);
    boolean("run", row.run);
    texts("floor", row.floor, row.parts);
    text("releases", row.releases);
    end("}");
  }
  end("]");
}

void print_lines(const Lines* lines) {
  const char* alternatives[kMaxLines];
  int count = 0;
  begin("lines", "[", true);
  for (std::size_t k = 0; k < lines->count; ++k) {
    const Line& line = lines->line[k];
    Role role = role_of(line.id);
    if (role == Role::kAlternative) alternatives[count++] = line.id;
    begin(nullptr, "{", false);
    text("id", line.id);
    text("label", line.label);
    text("role", role_name(role));
    end("}");
  }
  end("]");
  begin("control", "{", false);
  text("id", control().id);
  text("line", control().line);
  text("floor", control().floor);
  end("}");
  texts("alternatives", alternatives, count);
}

void print_probe() {
  begin("probe", "{", false);
  texts("readings", kProbeReadingNames,
        static_cast<int>(sizeof kProbeReadingNames / sizeof kProbeReadingNames[0]));
  begin("sizes", "{", false);
  for (const ProbeSize& size : kProbeSizes) number(size.name, static_cast<int>(size.value));
  end("}");
  end("}");
}

Lines catalogue;

}  // namespace

bool print_manifest() {
  add_rows(&catalogue);
  add_reference_lines(&catalogue);
  begin(nullptr, "{", true);
  text("configuration", config::settings.name);
  text("processor", config::settings.processor == config::Processor::x86 ? "x86" : "x64");
  print_values();
  print_output_and_limits();
  print_rows();
  print_lines(&catalogue);
  print_probe();
  end("}");
  runtime_printf("\n");
  return all_plain;
}
