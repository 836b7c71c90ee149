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

#include <intrin.h>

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


#if defined(_M_X64)
// The x86-64 stack probe (static_runtime/chkstk_x64.cpp), called as the compiler calls it but
// for a frame whose lowest byte the caller names, with the thread block's stack limit (gs:0x10)
// set to `limit` meanwhile, so that what the probe takes for committed is the test's to say; the
// system's own limit is put back after. The other registers it may touch hold patterns at the
// call. Writes rax, rcx, rdx, r8, r9, r10 and r11 as the probe left them, then the size it was
// given.
extern "C" void run_stack_probe(uintptr_t lowest, uintptr_t limit, uint64_t* after);
__asm__(
    ".data\n"
    ".p2align 3\n"
    "stack_probe_after:\n\t.quad 0\n"
    ".text\n"
    ".globl run_stack_probe\n"
    "run_stack_probe:\n\t"
    "mov %gs:0x10, %rax\n\t"
    "push %rax\n\t"
    "mov %rdx, %gs:0x10\n\t"
    "mov %r8, stack_probe_after(%rip)\n\t"
    "mov %rsp, %rax\n\t"
    "sub %rcx, %rax\n\t"
    "mov %rax, 56(%r8)\n\t"
    "movabs $0x1111111111111111, %rcx\n\t"
    "movabs $0x2222222222222222, %rdx\n\t"
    "movabs $0x3333333333333333, %r8\n\t"
    "movabs $0x4444444444444444, %r9\n\t"
    "movabs $0x5555555555555555, %r10\n\t"
    "movabs $0x6666666666666666, %r11\n\t"
    "call __chkstk\n\t"
    "push %rax\n\t"
    "mov stack_probe_after(%rip), %rax\n\t"
    "pop (%rax)\n\t"
    "mov %rcx, 8(%rax)\n\t"
    "mov %rdx, 16(%rax)\n\t"
    "mov %r8, 24(%rax)\n\t"
    "mov %r9, 32(%rax)\n\t"
    "mov %r10, 40(%rax)\n\t"
    "mov %r11, 48(%rax)\n\t"
    "pop %rax\n\t"
    "mov %rax, %gs:0x10\n\t"
    "ret\n");

// Reads below the limit alone, each page down to the frame's lowest and none past it, and keeps
// every register. The limit is told to the probe; where a read would land decides whether it
// faults: at and below the system's limit lie the guard page and the stack's never committed
// bottom (under Wine every page above that limit is committed).
void check_stack_probe(Checks* checks) {
  const uintptr_t page = 0x1000;
  const uintptr_t base = __readgsqword(0x08), limit = __readgsqword(0x10);
  const struct {
    uintptr_t lowest, limit;
    const char* what;
  } cases[] = {
      // A probe that read from its caller's stack pointer down would reach the guard page.
      {limit - 2 * page, limit - 2 * page, "stack probe: a frame at the limit, read nothing"},
      {limit - 2 * page + 8, limit - 2 * page, "stack probe: a frame above the limit, read nothing"},
      // Every page of the stack read, the lowest committed one last: one more is the guard page.
      {limit, base, "stack probe: down to the lowest committed page"},
      {limit + page - 1, base, "stack probe: down to a frame's lowest page, not below"},
  };
  for (const auto& c : cases) {
    uint64_t after[8] = {};
    run_stack_probe(c.lowest, c.limit, after);
    bool kept = after[0] == after[7];
    for (int k = 1; k < 7; ++k) kept = kept && after[k] == 0x1111111111111111ull * k;
    check(checks, kept && __readgsqword(0x10) == limit, c.what);
  }
}
#endif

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
#if defined(_M_X64)
  check_stack_probe(&checks);
#endif
  check(&checks, atexit(first_registered) == 0 && atexit(second_registered) == 0,
        "atexit: two functions registered");
  printf("%i cases, %i failed\n", checks.cases, checks.failed);
  fflush(stdout);
  return checks.failed ? 1 : 0;
}
