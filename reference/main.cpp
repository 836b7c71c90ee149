// corobench_reference                      every reference line, best of five of the benchmark's
//                                          count each, as the rows are timed
// corobench_reference rounds SECONDS MS [stack=BYTES] [data=BYTES] [lines=all]
//                                          every row against its floor, the control and what a
//                                          user would take instead (with lines=all every other
//                                          line too), in rounds of MS milliseconds per execution,
//                                          for SECONDS; the rounds BYTES further down the stack,
//                                          their input BYTES past the buffer's start
// corobench_reference manifest             what this configuration's programs are, as JSON
//
// The first two print the counter's frequency first; all three end with an empty line, so that a
// reader can tell a whole output from a cut one.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "harness/runtime_stdio.h"
#include "reference/reference.h"
#include "reference/rounds.h"

namespace {

Lines lines;
Schedule schedule;

void print_usage() {
  std::fprintf(stderr,
               "usage: corobench_reference [rounds SECONDS MILLISECONDS [stack=BYTES] "
               "[data=BYTES] [lines=all] | manifest]\n"
               "  SECONDS: of rounds, more than 0 and at most %.0f\n"
               "  MILLISECONDS: of one execution of a series' longest part, more than 0 and at "
               "most %.0f\n"
               "  both written with digits and at most one decimal point\n"
               "  stack=BYTES: the rounds that much further down the stack, a multiple of %u up "
               "to %u\n"
               "  data=BYTES: their input that far past the buffer's start, up to %u\n"
               "  lines=all: every line of the catalogue, not only the rows, their floors, the "
               "control and what a user would take instead\n",
               kMaxRoundSeconds, kMaxRoundMilliseconds,
               static_cast<unsigned>(kStackOffsetMultiple), static_cast<unsigned>(kMaxStackOffset),
               static_cast<unsigned>(kMaxDataOffset));
}

// Which argument was wrong and what it held, then the usage; the exit status of a wrong
// command line.
int refuse_number(const char* name, double most, const char* found) {
  std::fprintf(stderr,
               "corobench_reference: %s: expected digits for a number above 0 and at most %.0f, "
               "found '%s'\n",
               name, most, found);
  print_usage();
  return 2;
}

// Ends the output with its empty line; the exit status: 1 where any of it could not be written.
int end_output(const char* what) {
  std::putchar('\n');
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "corobench_reference: %s could not be written to standard output\n", what);
    return 1;
  }
  return 0;
}

int manifest() {
  bool plain = print_manifest();
  int status = end_output("the manifest");
  if (!plain) std::fputs("corobench_reference: a text of the manifest needs escaping\n", stderr);
  return plain ? status : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "manifest") == 0) return manifest();
  double seconds = 0, milliseconds = 0;
  bool rounds = argc > 1;
  if (rounds && (std::strcmp(argv[1], "rounds") != 0 || argc < 4)) {
    if (std::strcmp(argv[1], "rounds") != 0)
      std::fprintf(stderr, "corobench_reference: expected 'rounds', 'manifest' or nothing, found "
                   "'%s'\n", argv[1]);
    else
      std::fprintf(stderr, "corobench_reference: rounds takes SECONDS and MILLISECONDS, found %d "
                   "argument%s\n", argc - 2, argc == 3 ? "" : "s");
    print_usage();
    return 2;
  }
  if (rounds && !read_round_argument(argv[2], kMaxRoundSeconds, &seconds))
    return refuse_number("SECONDS", kMaxRoundSeconds, argv[2]);
  if (rounds && !read_round_argument(argv[3], kMaxRoundMilliseconds, &milliseconds))
    return refuse_number("MILLISECONDS", kMaxRoundMilliseconds, argv[3]);
  bool every_line = false;
  const char* wrong = nullptr;
  if (rounds && !read_round_options(argc - 4, argv + 4, &schedule.placement, &every_line, &wrong)) {
    std::fprintf(stderr, "corobench_reference: unknown, wrong or repeated option '%s'\n", wrong);
    print_usage();
    return 2;
  }

  // The rounds are many short runs' worth of time; a shorter reading is as good for a counter
  // of constant rate.
  double hz[3];
  for (double& reading : hz) {
    reading = measure_counter_hz(rounds ? 0.2 : 0.5);
    runtime_printf("counter frequency: %.0f Hz\n", reading);
  }
  double low = hz[0] < hz[1] ? hz[0] : hz[1], high = hz[0] < hz[1] ? hz[1] : hz[0];
  double counter_hz = hz[2] < low ? low : hz[2] > high ? high : hz[2];
  std::fflush(stdout);
  if (rounds) {
    add_rows(&lines);
    add_reference_lines(&lines);
    plan_series(&lines, &schedule, every_line);
    run_rounds(&schedule, &lines, seconds, milliseconds / 1000, counter_hz);
  } else {
    add_reference_lines(&lines);
    for (std::size_t k = 0; k < lines.count; ++k) print_reference_line(lines.line[k]);
  }
  return end_output("the lines");
}
