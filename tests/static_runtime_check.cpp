// The Microsoft programs' static runtime, linked into a Microsoft-mode program as the programs
// link it: the runtime's cases (runtime_cases.h) with no other runtime to compare against, what
// only a program of its own shows (the heap, the start-up's initialisers, atexit), and, for
// tests/check_static_runtime.py, what only a run shows:
//   static_runtime_check                    every case; ends with the lines its atexit functions
//                                           and a static object's destructor write at exit
//   static_runtime_check arguments ARG...   main's arguments, one "[...]" line each
//   static_runtime_check pending            one line left unflushed for exit to write
#include <stdio.h>
#include <stdint.h>
#include <stdlib.h>

#include "runtime_cases.h"

namespace {

void report(const char* line) {
  fputs(line, stdout);
  putchar('\n');
}

bool same_text(const char* a, const char* b) {
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// Built before main by the start-up's C++ initialisers, destroyed at exit.
struct StaticObject {
  int built = 0;
  StaticObject() { built = 1; }
  ~StaticObject() { fputs("static object destroyed\n", stdout); }
};
StaticObject static_object;

void first_registered() { fputs("atexit: registered first\n", stdout); }
void second_registered() { fputs("atexit: registered second\n", stdout); }

void check(Checks* checks, bool passed, const char* what) {
  ++checks->cases;
  if (passed) return;
  ++checks->failed;
  report(what);
}

void check_heap(Checks* checks) {
  const unsigned alignment = sizeof(void*) == 4 ? 8 : 16;
  void* blocks[64];
  bool aligned = true;
  for (unsigned size = 0; size < 64; ++size) {
    blocks[size] = malloc(size * 7);
    aligned = aligned && blocks[size] &&
              reinterpret_cast<uintptr_t>(blocks[size]) % alignment == 0;
  }
  check(checks, aligned, "heap: every block, of 0 bytes too, is there and on the platform's alignment");
  check(checks, blocks[0] != blocks[1], "heap: a block of 0 bytes is a block of its own");
  for (void* block : blocks) free(block);
  free(nullptr);
  unsigned char* stack = static_cast<unsigned char*>(malloc(0x200000));
  bool usable = stack != nullptr;
  if (usable) {
    stack[0] = 1;
    stack[0x1FFFFF] = 2;
    usable = stack[0] + stack[0x1FFFFF] == 3;
  }
  check(checks, usable, "heap: a 2 MiB block, as a separate stack takes, is there whole");
  free(stack);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && same_text(argv[1], "arguments")) {
    for (int k = 0; k < argc; ++k) printf("[%s]\n", argv[k]);
    return 0;
  }
  if (argc == 2 && same_text(argv[1], "pending")) {
    fputs("written by exit\n", stdout);
    return 0;
  }
  Checks checks = {report, nullptr, 0, 0};
  check(&checks, static_object.built == 1, "start-up: a static object is built before main");
  check_format_cases(&checks);
  check_format_random(&checks, 20000);
  check_memory_cases(&checks);
  check_parse_cases(&checks);
  check_parse_round_trips(&checks, 5000);
  check_command_lines(&checks);
  check_jumps(&checks);
  check_streams(&checks);
  check_heap(&checks);
  check(&checks, atexit(first_registered) == 0 && atexit(second_registered) == 0,
        "atexit: two functions registered");
  printf("%i cases, %i failed\n", checks.cases, checks.failed);
  fflush(stdout);
  return checks.failed ? 1 : 0;
}
