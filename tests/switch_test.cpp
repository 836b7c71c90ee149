#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "config/compiler.h"
#include "mechanisms/windows_api.h"
#include "switch/switch.h"

namespace {

// ---- Register-pair switch ---------------------------------------------------------------------
#if COROBENCH_REGISTER_PAIR

// The save sequence as the comment beside it gives it, ending at the resume point.
#if defined(__x86_64__)
const unsigned char kSaveSequence[] = {
    0x48, 0x94,                    // xchg %rsp, %rax
    0x48, 0x83, 0xC4, 0x08,        // add $8, %rsp
    0xE8, 0x00, 0x00, 0x00, 0x00,  // call 1f
    0x48, 0x83, 0x04, 0x24, 0x0F,  // addq $15, (%rsp)
    0x48, 0x89, 0x44, 0x24, 0x08,  // mov %rax, 8(%rsp)
    0x48, 0x94,                    // xchg %rsp, %rax
    0x48, 0x31, 0xC0,              // xor %rax, %rax
};
const std::size_t kCountedBytes = 15;
#else
const unsigned char kSaveSequence[] = {
    0x94,                          // xchg %esp, %eax
    0x83, 0xC4, 0x04,              // add $4, %esp
    0xE8, 0x00, 0x00, 0x00, 0x00,  // call 1f
    0x83, 0x04, 0x24, 0x0B,        // addl $11, (%esp)
    0x89, 0x44, 0x24, 0x04,        // mov %eax, 4(%esp)
    0x94,                          // xchg %esp, %eax
    0x31, 0xC0,                    // xor %eax, %eax
};
const std::size_t kCountedBytes = 11;
#endif

TEST(SwitchSave, PcPointsJustPastTheSequenceItsCountDescribes) {
  SwitchContext context = {};
  volatile int result = switch_save(&context);
  EXPECT_EQ(0, result);
  const unsigned char* pc = static_cast<const unsigned char*>(context.pc);
  const unsigned char* start = pc - sizeof kSaveSequence;
  EXPECT_EQ(0, std::memcmp(start, kSaveSequence, sizeof kSaveSequence))
      << "the bytes before pc are not the documented sequence";
  // The call's return address, which the count is added to, is where the counted part starts.
  const unsigned char* counted = pc - kCountedBytes;
  EXPECT_EQ(0xE8, counted[-5]);
}

// F holds the save; G, running below it, trashes every callee-saved register before each jump
// back into F. F's caller must find its own register values intact when F returns, and F its
// locals.
const int kRounds = 1000;
SwitchContext f_context;
SwitchContext g_context;
struct {
  int zeros;
  int ones;
  int rounds;
  bool started;
  bool locals_intact;
} bounce;

COROBENCH_NOINLINE void trashing_side() {
  for (;;) {
    if (!switch_save(&g_context)) {
#if defined(__x86_64__)
      __asm__ volatile(
          "mov $0x5a5a5a5a5a5a5a5a, %%rbx\n\t"
          "mov %%rbx, %%rbp\n\tmov %%rbx, %%rdi\n\tmov %%rbx, %%rsi\n\t"
          "mov %%rbx, %%r12\n\tmov %%rbx, %%r13\n\tmov %%rbx, %%r14\n\tmov %%rbx, %%r15\n\t" ::
              : "rbx", "rbp", "rdi", "rsi", "r12", "r13", "r14", "r15");
#else
      __asm__ volatile(
          "mov $0x5a5a5a5a, %%ebx\n\tmov %%ebx, %%ebp\n\tmov %%ebx, %%edi\n\tmov %%ebx, %%esi\n\t" ::
              : "ebx", "ebp", "edi", "esi");
#endif
      switch_jump(&f_context);
    }
  }
}

// Nothing in here may call a function between two switches: a call would overwrite G's frame,
// which lies below F's stack pointer.
COROBENCH_NOINLINE void switching_side() {
  unsigned char locals[48];
  for (unsigned i = 0; i < sizeof locals; ++i) locals[i] = static_cast<unsigned char>(i * 7 + 3);
  for (;;) {
    int result = switch_save(&f_context);
    if (result == 0) {
      ++bounce.zeros;
      if (!bounce.started) {
        bounce.started = true;
        trashing_side();
      }
      switch_jump(&g_context);
    }
    if (result == 1) ++bounce.ones;
    if (++bounce.rounds == kRounds) break;
  }
  bool intact = true;
  for (unsigned i = 0; i < sizeof locals; ++i)
    intact = intact && locals[i] == static_cast<unsigned char>(i * 7 + 3);
  bounce.locals_intact = intact;
}

// Calls fn with a known value in every callee-saved register and records what each holds
// afterwards.
#if defined(__x86_64__)
const int kCalleeSaved = 8;
const char* const kCalleeSavedNames[kCalleeSaved] = {"rbx", "rbp", "rdi", "rsi",
                                                     "r12", "r13", "r14", "r15"};
#else
const int kCalleeSaved = 4;
const char* const kCalleeSavedNames[kCalleeSaved] = {"ebx", "ebp", "edi", "esi"};
#endif
extern "C" std::uintptr_t observed_registers[kCalleeSaved] __asm__("observed_registers");
std::uintptr_t observed_registers[kCalleeSaved];
extern "C" void call_with_known_registers(void (*fn)()) __asm__("call_with_known_registers");

#if defined(__x86_64__)
__asm__(
    ".text\n"
    ".globl call_with_known_registers\n"
    "call_with_known_registers:\n\t"
    "push %rbx\n\tpush %rbp\n\tpush %rdi\n\tpush %rsi\n\t"
    "push %r12\n\tpush %r13\n\tpush %r14\n\tpush %r15\n\t"
    "sub $40, %rsp\n\t"
    "mov $0x1111111111111100, %rbx\n\tlea 1(%rbx), %rbp\n\tlea 2(%rbx), %rdi\n\t"
    "lea 3(%rbx), %rsi\n\tlea 4(%rbx), %r12\n\tlea 5(%rbx), %r13\n\tlea 6(%rbx), %r14\n\t"
    "lea 7(%rbx), %r15\n\t"
    "call *%rcx\n\t"
    "lea observed_registers(%rip), %rax\n\t"
    "mov %rbx, 0(%rax)\n\tmov %rbp, 8(%rax)\n\tmov %rdi, 16(%rax)\n\tmov %rsi, 24(%rax)\n\t"
    "mov %r12, 32(%rax)\n\tmov %r13, 40(%rax)\n\tmov %r14, 48(%rax)\n\tmov %r15, 56(%rax)\n\t"
    "add $40, %rsp\n\t"
    "pop %r15\n\tpop %r14\n\tpop %r13\n\tpop %r12\n\t"
    "pop %rsi\n\tpop %rdi\n\tpop %rbp\n\tpop %rbx\n\t"
    "ret\n");
const std::uintptr_t kKnownBase = 0x1111111111111100;
#else
__asm__(
    ".text\n"
    ".globl call_with_known_registers\n"
    "call_with_known_registers:\n\t"
    "push %ebx\n\tpush %ebp\n\tpush %edi\n\tpush %esi\n\t"
    "mov 20(%esp), %eax\n\t"
    "mov $0x11111100, %ebx\n\tlea 1(%ebx), %ebp\n\tlea 2(%ebx), %edi\n\tlea 3(%ebx), %esi\n\t"
    "call *%eax\n\t"
    "mov %ebx, observed_registers\n\tmov %ebp, observed_registers+4\n\t"
    "mov %edi, observed_registers+8\n\tmov %esi, observed_registers+12\n\t"
    "pop %esi\n\tpop %edi\n\tpop %ebp\n\tpop %ebx\n\t"
    "ret\n");
const std::uintptr_t kKnownBase = 0x11111100;
#endif

TEST(SwitchSave, CallerRegistersAndLocalsSurviveManySwitches) {
  bounce = {};
  call_with_known_registers(switching_side);
  EXPECT_EQ(kRounds, bounce.zeros) << "the save yields 0 each time it saves";
  EXPECT_EQ(kRounds, bounce.ones) << "and 1 each time it is jumped to";
  EXPECT_TRUE(bounce.locals_intact);
  for (int r = 0; r < kCalleeSaved; ++r)
    EXPECT_EQ(kKnownBase + r, observed_registers[r]) << kCalleeSavedNames[r];
}

#endif  // COROBENCH_REGISTER_PAIR

// ---- Jump-buffer switch -----------------------------------------------------------------------

JumpBuffer shallow_buffer;
JumpBuffer deep_buffer;
struct {
  int shallow_returns[3];
  int deep_returns[2];
  int shallow_count;
  int deep_count;
} jumps;

// Saves below a gap of more than 64 KiB, goes back up, and is later restored from up there.
COROBENCH_NOINLINE void deep_side() {
  int value = jump_save(&deep_buffer);
  jumps.deep_returns[jumps.deep_count++] = value;
  jump_restore(&shallow_buffer);
}

void* volatile gap_address;

COROBENCH_NOINLINE void below_a_gap() {
  unsigned char gap[70000];
  gap_address = gap;
  deep_side();
}

COROBENCH_NOINLINE void shallow_side() {
  int value = jump_save(&shallow_buffer);
  jumps.shallow_returns[jumps.shallow_count++] = value;
  if (jumps.shallow_count == 1) below_a_gap();
  if (jumps.shallow_count == 2) jump_restore(&deep_buffer);
}

TEST(JumpSave, ReturnsOneAfterARestoreAlsoIntoAFrameFarBelow) {
  jumps = {};
  shallow_side();
  ASSERT_EQ(3, jumps.shallow_count);
  EXPECT_EQ(0, jumps.shallow_returns[0]);
  EXPECT_EQ(1, jumps.shallow_returns[1]);
  EXPECT_EQ(1, jumps.shallow_returns[2]);
  ASSERT_EQ(2, jumps.deep_count);
  EXPECT_EQ(0, jumps.deep_returns[0]);
  EXPECT_EQ(1, jumps.deep_returns[1]) << "the restore into the deep frame";
  std::uintptr_t shallow = reinterpret_cast<std::uintptr_t>(saved_stack_pointer(shallow_buffer));
  std::uintptr_t deep = reinterpret_cast<std::uintptr_t>(saved_stack_pointer(deep_buffer));
  EXPECT_GE(shallow - deep, 65536u);
}

// The saves pass no frame: on x86-64 a non-zero frame word makes longjmp unwind the frames
// between the two sides, which are not callers of each other.
TEST(JumpSave, LeavesNothingForTheRestoreToUnwind) {
  static JumpBuffer buffer;
  std::memset(&buffer, 0x5A, sizeof buffer);
  if (jump_save(&buffer)) return;
  std::uintptr_t word;
#if defined(__x86_64__)
  std::memcpy(&word, reinterpret_cast<unsigned char*>(&buffer) + kJumpFrame, sizeof word);
  EXPECT_EQ(0u, word) << "the frame word";
#else
  // x86 restores unwind when the saved exception registration is not the current one.
  std::memcpy(&word, reinterpret_cast<unsigned char*>(&buffer) + kJumpRegistration, sizeof word);
  EXPECT_EQ(__readfsdword(0), word) << "the exception registration word";
#endif
}

}  // namespace
