// The manifest: what the programs of this configuration are, for every reader that would
// otherwise copy it (the report, the scripts, the tests), written from the tables themselves.
#include <cstdio>

#include "harness/runtime_stdio.h"
#include "reference/probe.h"
#include "reference/reference.h"
#include "reference/rounds.h"

namespace {

// Whether every text printed so far went into JSON as it is.
bool all_plain = true;

// A JSON string of a text that needs no escaping (checked where the text is known at compile
// time), or null for none.
void text(const char* value) {
  if (!value) {
    runtime_printf("null");
    return;
  }
  all_plain = all_plain && plain_text(value);
  runtime_printf("\"%s\"", value);
}

void key(const char* name) { runtime_printf("\"%s\": ", name); }

// Every number of the manifest is a whole one that fits an int.
void number(const char* name, int value) {
  key(name);
  runtime_printf("%i", value);
}

void pair(const char* name, const char* value) {
  key(name);
  text(value);
}

void texts(const char* name, const char* const* values, int count) {
  key(name);
  runtime_printf("[");
  for (int k = 0; k < count; ++k) {
    if (k) runtime_printf(", ");
    text(values[k]);
  }
  runtime_printf("]");
}

static_assert(kDashThreshold == static_cast<int>(kDashThreshold), "a whole number of clocks");
static_assert(kMaxRoundSeconds == static_cast<int>(kMaxRoundSeconds) &&
                  kMaxRoundMilliseconds == static_cast<int>(kMaxRoundMilliseconds),
              "whole seconds and milliseconds");

void print_values() {
  runtime_printf("  \"values\": {");
  number("works", static_cast<int>(kExpectedSum));
  runtime_printf(", ");
  number("not_run", static_cast<int>(kNotRunResult));
  runtime_printf(", \"failures\": [");
  bool first = true;
  for (const FailureCode& failure : kFailureCodes) {
    runtime_printf(first ? "\n    {" : ",\n    {");
    number("value", failure.value);
    runtime_printf(", ");
    pair("meaning", failure.meaning);
    runtime_printf("}");
    first = false;
  }
  runtime_printf("]},\n");
}

void print_output_and_limits() {
  runtime_printf("  \"output\": {");
  number("label_width", static_cast<int>(kLabelWidth));
  runtime_printf(", ");
  pair("dash_field", kDashField);
  runtime_printf(", ");
  number("dash_below", static_cast<int>(kDashThreshold));
  runtime_printf(", ");
  number("executions", kExecutionsPerRow);
  runtime_printf(", ");
  number("data_length", static_cast<int>(kDataLength));
  runtime_printf(", ");
  number("transfers", static_cast<int>(kTransfers));
  runtime_printf("},\n  \"limits\": {");
  number("seconds", static_cast<int>(kMaxRoundSeconds));
  runtime_printf(", ");
  number("milliseconds", static_cast<int>(kMaxRoundMilliseconds));
  runtime_printf(", ");
  number("stack_offset", static_cast<int>(kMaxStackOffset));
  runtime_printf(", ");
  number("data_offset", static_cast<int>(kMaxDataOffset));
  runtime_printf(", ");
  number("stack_multiple", static_cast<int>(kStackOffsetMultiple));
  runtime_printf("},\n");
}

void print_rows() {
  runtime_printf("  \"rows\": [");
  for (std::size_t r = 0; r < kRowCount; ++r) {
    const ReferenceRow& row = reference_rows()[r];
    runtime_printf(r ? ",\n    {" : "\n    {");
    pair("id", row.id);
    runtime_printf(", ");
    pair("label", row.label);
    runtime_printf(", ");
    pair("kind", row.kind);
    runtime_printf(", \"run\": %s, ", row.run ? "true" : "false");
    texts("floor", row.floor, row.parts);
    runtime_printf(", ");
    pair("releases", row.releases);
    runtime_printf("}");
  }
  runtime_printf("],\n");
}

void print_lines(const Lines* lines) {
  runtime_printf("  \"lines\": [");
  const char* alternatives[kMaxLines];
  int count = 0;
  for (std::size_t k = 0; k < lines->count; ++k) {
    const Line& line = lines->line[k];
    Role role = role_of(line.id);
    if (role == Role::kAlternative) alternatives[count++] = line.id;
    runtime_printf(k ? ",\n    {" : "\n    {");
    pair("id", line.id);
    runtime_printf(", ");
    pair("label", line.label);
    runtime_printf(", ");
    pair("role", role_name(role));
    runtime_printf("}");
  }
  runtime_printf("],\n  \"control\": {");
  pair("id", control().id);
  runtime_printf(", ");
  pair("line", control().line);
  runtime_printf(", ");
  pair("floor", control().floor);
  runtime_printf("},\n  ");
  texts("alternatives", alternatives, count);
  runtime_printf(",\n");
}

void print_probe() {
  runtime_printf("  \"probe\": {");
  texts("readings", kProbeReadingNames,
        static_cast<int>(sizeof kProbeReadingNames / sizeof kProbeReadingNames[0]));
  runtime_printf(", \"sizes\": {");
  bool first = true;
  for (const ProbeSize& size : kProbeSizes) {
    if (!first) runtime_printf(", ");
    number(size.name, static_cast<int>(size.value));
    first = false;
  }
  runtime_printf("}}\n");
}

Lines catalogue;

}  // namespace

bool print_manifest() {
  add_rows(&catalogue);
  add_reference_lines(&catalogue);
  runtime_printf("{\n  ");
  pair("configuration", config::settings.name);
  runtime_printf(",\n  ");
  pair("processor", config::settings.processor == config::Processor::x86 ? "x86" : "x64");
  runtime_printf(",\n");
  print_values();
  print_output_and_limits();
  print_rows();
  print_lines(&catalogue);
  print_probe();
  runtime_printf("}\n");
  return all_plain;
}
