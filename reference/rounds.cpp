#include "reference/rounds.h"

#include <intrin.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "harness/runtime_stdio.h"
#include "reference/probe.h"

namespace {

bool in_the_schedule(const Schedule* schedule, const Line* line) {
  for (std::size_t s = 0; s < schedule->count; ++s) {
    const Series& series = schedule->series[s];
    for (int k = 0; k < series.a_count; ++k)
      if (series.a[k] == line) return true;
    for (int k = 0; k < series.b_count; ++k)
      if (series.b[k] == line) return true;
  }
  return false;
}

// A series of one line, to which a floor's parts may be added.
Series series_of(const char* id, const Line* line) {
  Series series = {};
  series.id = id;
  series.a[series.a_count++] = line;
  return series;
}

void add_series(Schedule* schedule, const Series& series) {
  // Every series holds a line of the catalogue, which is fixed at build time: more series than
  // fit is a programming error, and dropping one would leave a row out of every report unsaid.
  if (schedule->count == kMaxSeries) std::abort();
  schedule->series[schedule->count++] = series;
}

// The order of one round: the row's side, the floor's, then both again the other way round.
int round_order(const Series& series, const Line** order) {
  int k = 0;
  for (int i = 0; i < series.a_count; ++i) order[k++] = series.a[i];
  for (int i = 0; i < series.b_count; ++i) order[k++] = series.b[i];
  for (int i = series.b_count - 1; i >= 0; --i) order[k++] = series.b[i];
  for (int i = series.a_count - 1; i >= 0; --i) order[k++] = series.a[i];
  return k;
}

struct Execution {
  std::uint64_t ticks;
  std::uint32_t value;
};

// Where the lines read their input: the buffer's start moved by the placement's data offset.
std::uint8_t* input = test_data;

// The entry alone between the two counter reads; what it keeps goes afterwards.
Execution execute(const Line* line, std::uint32_t n) {
  std::uint64_t start = __rdtsc();
  std::uint32_t value = line->entry(input, n);
  std::uint64_t ticks = __rdtsc() - start;
  if (line->release) line->release();
  return {ticks, value};
}

void print_failure(const Series& series) {
  runtime_printf("failure %s %s x=%i n=%u\n", series.id, series.failed_line->id,
                 static_cast<int>(series.failed_value), static_cast<unsigned>(series.n));
}

bool check(Series* series, const Line* line, const Execution& execution) {
  if (execution.value == series->n) return true;
  series->failed = true;
  series->failed_line = line;
  series->failed_value = execution.value;
  return false;
}

// Finds the count at which the series' longest part takes the target, from a short first try.
// Each part's time is the shortest of a few, so that one interrupted execution cannot shrink the
// count.
void calibrate(Series* series, std::uint64_t target_ticks) {
  const Line* order[4 * kMaxParts];
  int parts = round_order(*series, order) / 2;
  series->n = 1000;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::uint64_t longest = 1;
    for (int k = 0; k < parts; ++k) {
      std::uint64_t shortest = ~std::uint64_t{0};
      for (int repeat = 0; repeat < 3; ++repeat) {
        Execution execution = execute(order[k], series->n);
        if (!check(series, order[k], execution)) return;
        if (execution.ticks < shortest) shortest = execution.ticks;
      }
      if (shortest > longest) longest = shortest;
    }
    double n = static_cast<double>(series->n) * static_cast<double>(target_ticks) /
               static_cast<double>(longest);
    std::uint32_t most = static_cast<std::uint32_t>(test_data + kDataLength - input);
    series->n = n < 100 ? 100 : n > most ? most : static_cast<std::uint32_t>(n);
  }
}

void print_ids(const char* name, const Line* const* parts, int count) {
  runtime_printf(" %s=", name);
  if (count == 0) runtime_printf("-");
  for (int k = 0; k < count; ++k) runtime_printf(k ? ",%s" : "%s", parts[k]->id);
}

std::size_t probes_read;

void print_probe() {
  ProbeReading reading = read_probe();
  runtime_printf("probe %u %llu %llu %llu %llu %llu %llu %llu %llu\n",
                 static_cast<unsigned>(probes_read++),
                 static_cast<unsigned long long>(reading.chain_once),
                 static_cast<unsigned long long>(reading.chain_twice),
                 static_cast<unsigned long long>(reading.spread_once),
                 static_cast<unsigned long long>(reading.spread_twice),
                 static_cast<unsigned long long>(reading.forward_once),
                 static_cast<unsigned long long>(reading.forward_twice),
                 static_cast<unsigned long long>(reading.short_once),
                 static_cast<unsigned long long>(reading.short_twice));
}

void run_round(Series* series) {
  const Line* order[4 * kMaxParts];
  std::uint64_t ticks[4 * kMaxParts];
  int count = round_order(*series, order);
  std::size_t probe_before = probes_read - 1;
  for (int k = 0; k < count; ++k) {
    Execution execution = execute(order[k], series->n);
    if (!check(series, order[k], execution)) {
      print_failure(*series);
      // The probe before this round no longer comes just before the next one.
      return print_probe();
    }
    ticks[k] = execution.ticks;
  }
  print_probe();
  runtime_printf("round %s %u", series->id, static_cast<unsigned>(probe_before));
  for (int k = 0; k < count; ++k)
    runtime_printf(" %llu", static_cast<unsigned long long>(ticks[k]));
  runtime_printf("\n");
}

}  // namespace

void plan_series(const Lines* lines, Schedule* schedule, bool every_line) {
  schedule->count = 0;
  for (std::size_t r = 0; r < kRowCount; ++r) {
    const ReferenceRow& row = reference_rows()[r];
    Series series = series_of(row.id, find_line(lines, row.id));
    bool whole = series.a[0] != nullptr;
    for (int k = 0; k < row.parts; ++k) {
      series.b[series.b_count] = find_line(lines, row.floor[k]);
      whole = whole && series.b[series.b_count++] != nullptr;
    }
    if (whole) add_series(schedule, series);
  }
  const Line* copy = find_line(lines, control().line);
  const Line* floor = find_line(lines, control().floor);
  if (copy && floor) {
    Series series = series_of(control().id, copy);
    series.b[series.b_count++] = floor;
    add_series(schedule, series);
  }
  for (std::size_t k = 0; k < lines->count; ++k) {
    const Line* line = &lines->line[k];
    if ((every_line || role_of(line->id) == Role::kAlternative) && !in_the_schedule(schedule, line))
      add_series(schedule, series_of(line->id, line));
  }
}

namespace {

// The rounds themselves, below whatever stack the placement left unused above them.
COROBENCH_NOINLINE void run_placed_rounds(Schedule* schedule, const Lines* lines, double seconds,
                                          double target_seconds, double counter_hz) {
  std::memset(test_data, 1, sizeof test_data);
  input = test_data + schedule->placement.data;
  runtime_printf("rounds series=%u", static_cast<unsigned>(schedule->count));
  for (const ProbeSize& size : kProbeSizes)
    runtime_printf(" %s=%u", size.name, static_cast<unsigned>(size.value));
  runtime_printf("\n");
  // Where the placement put what the rows touch; the first line of the catalogue stands for the
  // code (a row's entry, where this configuration runs a row).
  unsigned char here;
  runtime_printf("placement stack=%u data=%u stack-at=%llu input-at=%llu code-at=%llu\n",
                 static_cast<unsigned>(schedule->placement.stack),
                 static_cast<unsigned>(schedule->placement.data),
                 static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&here)),
                 static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(input)),
                 static_cast<unsigned long long>(
                     lines->count ? reinterpret_cast<std::uintptr_t>(lines->line[0].entry) : 0));
  for (std::size_t k = 0; k < lines->count; ++k)
    if (lines->line[k].prepare && in_the_schedule(schedule, &lines->line[k])) lines->line[k].prepare();
  std::uint64_t target_ticks = static_cast<std::uint64_t>(target_seconds * counter_hz);
  for (std::size_t s = 0; s < schedule->count; ++s) calibrate(&schedule->series[s], target_ticks);
  // After the calibration: a slice some lines learn only from a run.
  for (std::size_t k = 0; k < lines->count; ++k) {
    const Line& line = lines->line[k];
    if (!in_the_schedule(schedule, &line)) continue;
    if (line.slice)
      runtime_printf("line %s slice=%u %s\n", line.id, static_cast<unsigned>(*line.slice),
                     line.label);
    else
      runtime_printf("line %s slice=- %s\n", line.id, line.label);
  }
  for (std::size_t s = 0; s < schedule->count; ++s) {
    const Series& series = schedule->series[s];
    runtime_printf("series %s n=%u", series.id, static_cast<unsigned>(series.n));
    print_ids("a", series.a, series.a_count);
    print_ids("b", series.b, series.b_count);
    runtime_printf("\n");
  }
  for (std::size_t s = 0; s < schedule->count; ++s)
    if (schedule->series[s].failed) print_failure(schedule->series[s]);
  std::fflush(stdout);
  std::uint64_t deadline = __rdtsc() + static_cast<std::uint64_t>(seconds * counter_hz);
  probes_read = 0;
  print_probe();
  while (__rdtsc() < deadline) {
    bool any = false;
    for (std::size_t s = 0; s < schedule->count && __rdtsc() < deadline; ++s) {
      Series* series = &schedule->series[s];
      if (series->failed) continue;
      run_round(series);
      any = true;
    }
    std::fflush(stdout);
    if (!any) break;
  }
}

}  // namespace

void run_rounds(Schedule* schedule, const Lines* lines, double seconds, double target_seconds,
                double counter_hz) {
  // The gap moves every frame below it, those of the rows included, by the placement's offset;
  // its first byte is written so that the compiler keeps it.
  volatile unsigned char* gap =
      static_cast<volatile unsigned char*>(COROBENCH_ALLOCA(schedule->placement.stack + 16));
  gap[0] = 0;
  run_placed_rounds(schedule, lines, seconds, target_seconds, counter_hz);
}

bool read_round_argument(const char* text, double most, double* value) {
  // Digits with at most one point, and nothing else: strtod alone would take "0x1", "1e3" and
  // "inf" as well.
  int digits = 0, points = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c >= '0' && *c <= '9') {
      ++digits;
    } else if (*c == '.' && points == 0) {
      ++points;
    } else {
      return false;
    }
  }
  if (digits == 0) return false;
  char* end;
  *value = std::strtod(text, &end);
  return *end == '\0' && std::isfinite(*value) && *value > 0 && *value <= most;
}

namespace {

// The text after `prefix` where `text` begins with it, or null.
const char* after(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++prefix, ++text)
    if (*text != *prefix) return nullptr;
  return text;
}

// A whole number of digits alone, at most `most`.
bool read_offset(const char* text, std::uint32_t most, std::uint32_t* value) {
  if (*text == '\0') return false;
  std::uint64_t number = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    number = number * 10 + static_cast<std::uint64_t>(*c - '0');
    if (number > most) return false;
  }
  *value = static_cast<std::uint32_t>(number);
  return true;
}

}  // namespace

bool read_round_options(int count, char* const* options, Placement* placement, bool* every_line,
                        const char** wrong) {
  bool seen[3] = {};
  for (int k = 0; k < count; ++k) {
    const char* option = options[k];
    const char* stack = after(option, "stack=");
    const char* data = after(option, "data=");
    int which = stack ? 0 : data ? 1 : std::strcmp(option, "lines=all") == 0 ? 2 : -1;
    bool taken = which >= 0 && !seen[which];
    if (taken && which == 0)
      taken = read_offset(stack, kMaxStackOffset, &placement->stack) &&
              placement->stack % kStackOffsetMultiple == 0;
    if (taken && which == 1) taken = read_offset(data, kMaxDataOffset, &placement->data);
    if (taken && which == 2) *every_line = true;
    if (!taken) {
      *wrong = option;
      return false;
    }
    seen[which] = true;
  }
  return true;
}
