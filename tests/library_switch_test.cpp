// The library switch of the reference program: its encodings, what it keeps per side (the
// callee-saved registers, the floating-point control words, the thread information block's
// stack fields, fiber data and x86 handler-chain head), the frame a prepared stack starts from,
// and the benchmark's summing workload on it.
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "config/compiler.h"
#include "mechanisms/windows_api.h"
#include "reference/library_switch.h"
#include "reference/reference.h"
#include "workload/stream_task.h"

// The ends of the two sequences, labelled in the assembly so that their lengths can be checked.
extern "C" const unsigned char library_switch_end[];
extern "C" void library_switch_start();
extern "C" const unsigned char library_switch_start_end[];

namespace {

// ---- Encodings --------------------------------------------------------------------------------

// The sequences as the comments beside them give them. The start sequence ends in a call whose
// displacement the linker fills in: its opcode is checked, not its four bytes.
#if defined(__x86_64__)
const unsigned char kSwitchBytes[] = {
    0x55, 0x53, 0x57, 0x56, 0x41, 0x54, 0x41, 0x55, 0x41, 0x56, 0x41, 0x57,  // pushes
    0x65, 0xFF, 0x34, 0x25, 0x08, 0x00, 0x00, 0x00,                          // pushq %gs:0x08
    0x65, 0xFF, 0x34, 0x25, 0x10, 0x00, 0x00, 0x00,                          // pushq %gs:0x10
    0x65, 0xFF, 0x34, 0x25, 0x78, 0x14, 0x00, 0x00,                          // pushq %gs:0x1478
    0x65, 0xFF, 0x34, 0x25, 0x20, 0x00, 0x00, 0x00,                          // pushq %gs:0x20
    0x48, 0x81, 0xEC, 0xA8, 0x00, 0x00, 0x00,                                // sub $168, %rsp
    0xD9, 0xBC, 0x24, 0xA4, 0x00, 0x00, 0x00,                                // fnstcw 164(%rsp)
    0x0F, 0xAE, 0x9C, 0x24, 0xA0, 0x00, 0x00, 0x00,                          // stmxcsr 160(%rsp)
    0x0F, 0x29, 0x34, 0x24,                                                  // movaps %xmm6
    0x0F, 0x29, 0x7C, 0x24, 0x10,                                            // movaps %xmm7
    0x44, 0x0F, 0x29, 0x44, 0x24, 0x20,                                      // movaps %xmm8
    0x44, 0x0F, 0x29, 0x4C, 0x24, 0x30,                                      // movaps %xmm9
    0x44, 0x0F, 0x29, 0x54, 0x24, 0x40,                                      // movaps %xmm10
    0x44, 0x0F, 0x29, 0x5C, 0x24, 0x50,                                      // movaps %xmm11
    0x44, 0x0F, 0x29, 0x64, 0x24, 0x60,                                      // movaps %xmm12
    0x44, 0x0F, 0x29, 0x6C, 0x24, 0x70,                                      // movaps %xmm13
    0x44, 0x0F, 0x29, 0xB4, 0x24, 0x80, 0x00, 0x00, 0x00,                    // movaps %xmm14
    0x44, 0x0F, 0x29, 0xBC, 0x24, 0x90, 0x00, 0x00, 0x00,                    // movaps %xmm15
    0x48, 0x89, 0x21,                                                        // mov %rsp, (%rcx)
    0x48, 0x89, 0xD4,                                                        // mov %rdx, %rsp
    0x0F, 0x28, 0x34, 0x24,                                                  // movaps -> %xmm6
    0x0F, 0x28, 0x7C, 0x24, 0x10,                                            // movaps -> %xmm7
    0x44, 0x0F, 0x28, 0x44, 0x24, 0x20,                                      // movaps -> %xmm8
    0x44, 0x0F, 0x28, 0x4C, 0x24, 0x30,                                      // movaps -> %xmm9
    0x44, 0x0F, 0x28, 0x54, 0x24, 0x40,                                      // movaps -> %xmm10
    0x44, 0x0F, 0x28, 0x5C, 0x24, 0x50,                                      // movaps -> %xmm11
    0x44, 0x0F, 0x28, 0x64, 0x24, 0x60,                                      // movaps -> %xmm12
    0x44, 0x0F, 0x28, 0x6C, 0x24, 0x70,                                      // movaps -> %xmm13
    0x44, 0x0F, 0x28, 0xB4, 0x24, 0x80, 0x00, 0x00, 0x00,                    // movaps -> %xmm14
    0x44, 0x0F, 0x28, 0xBC, 0x24, 0x90, 0x00, 0x00, 0x00,                    // movaps -> %xmm15
    0x0F, 0xAE, 0x94, 0x24, 0xA0, 0x00, 0x00, 0x00,                          // ldmxcsr 160(%rsp)
    0xD9, 0xAC, 0x24, 0xA4, 0x00, 0x00, 0x00,                                // fldcw 164(%rsp)
    0x48, 0x81, 0xC4, 0xA8, 0x00, 0x00, 0x00,                                // add $168, %rsp
    0x65, 0x8F, 0x04, 0x25, 0x20, 0x00, 0x00, 0x00,                          // popq %gs:0x20
    0x65, 0x8F, 0x04, 0x25, 0x78, 0x14, 0x00, 0x00,                          // popq %gs:0x1478
    0x65, 0x8F, 0x04, 0x25, 0x10, 0x00, 0x00, 0x00,                          // popq %gs:0x10
    0x65, 0x8F, 0x04, 0x25, 0x08, 0x00, 0x00, 0x00,                          // popq %gs:0x08
    0x41, 0x5F, 0x41, 0x5E, 0x41, 0x5D, 0x41, 0x5C, 0x5E, 0x5F, 0x5B, 0x5D,  // pops
    0xC3,                                                                    // ret
};
const std::size_t kSwitchCount = 265;
const unsigned char kStartBytes[] = {
    0x48, 0x89, 0xF1,  // mov %rsi, %rcx
    0xFF, 0xD3,        // call *%rbx
    0xE8,              // call library_switch_entry_returned
};
const std::size_t kStartCount = 10;
#else
const unsigned char kSwitchBytes[] = {
    0x8B, 0x4C, 0x24, 0x04,                    // mov 4(%esp), %ecx
    0x8B, 0x54, 0x24, 0x08,                    // mov 8(%esp), %edx
    0x55, 0x53, 0x57, 0x56,                    // pushes
    0x64, 0xFF, 0x35, 0x00, 0x00, 0x00, 0x00,  // pushl %fs:0x00
    0x64, 0xFF, 0x35, 0x04, 0x00, 0x00, 0x00,  // pushl %fs:0x04
    0x64, 0xFF, 0x35, 0x08, 0x00, 0x00, 0x00,  // pushl %fs:0x08
    0x64, 0xFF, 0x35, 0x0C, 0x0E, 0x00, 0x00,  // pushl %fs:0xE0C
    0x64, 0xFF, 0x35, 0x10, 0x00, 0x00, 0x00,  // pushl %fs:0x10
    0x83, 0xEC, 0x08,                          // sub $8, %esp
    0xD9, 0x7C, 0x24, 0x04,                    // fnstcw 4(%esp)
    0x0F, 0xAE, 0x1C, 0x24,                    // stmxcsr (%esp)
    0x89, 0x21,                                // mov %esp, (%ecx)
    0x89, 0xD4,                                // mov %edx, %esp
    0x0F, 0xAE, 0x14, 0x24,                    // ldmxcsr (%esp)
    0xD9, 0x6C, 0x24, 0x04,                    // fldcw 4(%esp)
    0x83, 0xC4, 0x08,                          // add $8, %esp
    0x64, 0x8F, 0x05, 0x10, 0x00, 0x00, 0x00,  // popl %fs:0x10
    0x64, 0x8F, 0x05, 0x0C, 0x0E, 0x00, 0x00,  // popl %fs:0xE0C
    0x64, 0x8F, 0x05, 0x08, 0x00, 0x00, 0x00,  // popl %fs:0x08
    0x64, 0x8F, 0x05, 0x04, 0x00, 0x00, 0x00,  // popl %fs:0x04
    0x64, 0x8F, 0x05, 0x00, 0x00, 0x00, 0x00,  // popl %fs:0x00
    0x5E, 0x5F, 0x5B, 0x5D,                    // pops
    0xC3,                                      // ret
};
const std::size_t kSwitchCount = 113;
const unsigned char kStartBytes[] = {
    0x56,        // push %esi
    0xFF, 0xD3,  // call *%ebx
    0xE8,        // call _library_switch_entry_returned
};
const std::size_t kStartCount = 8;
#endif

struct Sequence {
  const char* name;
  const void* begin;
  const void* end;
  const unsigned char* bytes;
  std::size_t fixed;  // how many leading bytes are the same in every link
  std::size_t count;  // the byte count the comment gives
};

TEST(LibrarySwitchEncoding, EachSequenceIsTheCommentedBytesAndCount) {
  const Sequence sequences[] = {
      {"library_switch", reinterpret_cast<const void*>(&library_switch), library_switch_end,
       kSwitchBytes, sizeof kSwitchBytes, kSwitchCount},
      {"library_switch_start", reinterpret_cast<const void*>(&library_switch_start),
       library_switch_start_end, kStartBytes, sizeof kStartBytes, kStartCount},
  };
  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    const unsigned char* begin = static_cast<const unsigned char*>(sequence.begin);
    const unsigned char* end = static_cast<const unsigned char*>(sequence.end);
    EXPECT_EQ(sequence.count, static_cast<std::size_t>(end - begin));
    ASSERT_LE(sequence.fixed, sequence.count);
    for (std::size_t i = 0; i < sequence.fixed; ++i)
      EXPECT_EQ(sequence.bytes[i], begin[i]) << "byte " << i;
  }
}

// ---- Two sides on one thread ------------------------------------------------------------------

// The stack pointers of the thread's own side and of the side on a prepared block.
struct Sides {
  void* main_sp;
  void* coroutine_sp;
};

void enter(Sides* sides) { library_switch(&sides->main_sp, sides->coroutine_sp); }
void leave(Sides* sides) { library_switch(&sides->coroutine_sp, sides->main_sp); }

const std::size_t kBlockSize = 256 * 1024;

// A heap block for the coroutine side, on 16 bytes (the 32-bit runtime's malloc gives 8). A test's
// entry takes a record whose first member is its Sides, and leaves the coroutine suspended on the
// block, which TearDown frees.
class OnABlock : public testing::Test {
 protected:
  void SetUp() override {
    allocation = std::malloc(kBlockSize + 15);
    ASSERT_NE(nullptr, allocation);
    block = reinterpret_cast<unsigned char*>(
        (reinterpret_cast<std::uintptr_t>(allocation) + 15) & ~std::uintptr_t{15});
  }
  void TearDown() override { std::free(allocation); }
  void prepare(Sides* sides, LibraryEntry entry) {
    sides->coroutine_sp = prepare_library_stack(block, kBlockSize, entry, sides);
  }
  std::uintptr_t block_start() const { return reinterpret_cast<std::uintptr_t>(block); }
  std::uintptr_t block_end() const { return block_start() + kBlockSize; }
  void* allocation = nullptr;
  unsigned char* block = nullptr;
};

// ---- Callee-saved registers -------------------------------------------------------------------

// switch_with_known_registers(from_sp, to_sp, base, observed) puts base + i in the i-th
// callee-saved general register (and on x86-64 base + 8 + j in both halves of xmm6+j), makes a
// library_switch, and once back stores what those registers hold into *observed. Its own caller's
// registers are kept.
#if defined(__x86_64__)
const int kGeneral = 8;
const char* const kGeneralNames[kGeneral] = {"rbx", "rbp", "rdi", "rsi",
                                             "r12", "r13", "r14", "r15"};
const int kVector = 10;  // xmm6 to xmm15
const std::uintptr_t kMainBase = 0x1111111111111100;
const std::uintptr_t kCoroutineBase = 0x2222222222222200;
#else
const int kGeneral = 4;
const char* const kGeneralNames[kGeneral] = {"ebx", "ebp", "edi", "esi"};
const std::uintptr_t kMainBase = 0x11111100;
const std::uintptr_t kCoroutineBase = 0x22222200;
#endif

struct Observed {
  std::uintptr_t general[kGeneral];
#if defined(__x86_64__)
  std::uint64_t vector[kVector][2];
#endif
};
#if defined(__x86_64__)
static_assert(offsetof(Observed, vector) == 64, "movups %xmm6, 64(%rax)");
static_assert(sizeof(Observed) == 224, "");
#else
static_assert(sizeof(Observed) == 16, "");
#endif

extern "C" void switch_with_known_registers(void** from_sp, void* to_sp, std::uintptr_t base,
                                            Observed* observed)
    __asm__("switch_with_known_registers");

#if defined(__x86_64__)
__asm__(
    ".text\n"
    ".globl switch_with_known_registers\n"
    "switch_with_known_registers:\n\t"
    "push %rbp\n\tpush %rbx\n\tpush %rdi\n\tpush %rsi\n\t"
    "push %r12\n\tpush %r13\n\tpush %r14\n\tpush %r15\n\t"
    "push %r9\n\t"
    "sub $192, %rsp\n\t"  // shadow space and the caller's xmm6 to xmm15, on 16
    "movaps %xmm6, 32(%rsp)\n\tmovaps %xmm7, 48(%rsp)\n\tmovaps %xmm8, 64(%rsp)\n\t"
    "movaps %xmm9, 80(%rsp)\n\tmovaps %xmm10, 96(%rsp)\n\tmovaps %xmm11, 112(%rsp)\n\t"
    "movaps %xmm12, 128(%rsp)\n\tmovaps %xmm13, 144(%rsp)\n\tmovaps %xmm14, 160(%rsp)\n\t"
    "movaps %xmm15, 176(%rsp)\n\t"
    "mov %r8, %rbx\n\tlea 1(%r8), %rbp\n\tlea 2(%r8), %rdi\n\tlea 3(%r8), %rsi\n\t"
    "lea 4(%r8), %r12\n\tlea 5(%r8), %r13\n\tlea 6(%r8), %r14\n\tlea 7(%r8), %r15\n\t"
    "lea 8(%r8), %rax\n\tmovq %rax, %xmm6\n\tpunpcklqdq %xmm6, %xmm6\n\t"
    "lea 9(%r8), %rax\n\tmovq %rax, %xmm7\n\tpunpcklqdq %xmm7, %xmm7\n\t"
    "lea 10(%r8), %rax\n\tmovq %rax, %xmm8\n\tpunpcklqdq %xmm8, %xmm8\n\t"
    "lea 11(%r8), %rax\n\tmovq %rax, %xmm9\n\tpunpcklqdq %xmm9, %xmm9\n\t"
    "lea 12(%r8), %rax\n\tmovq %rax, %xmm10\n\tpunpcklqdq %xmm10, %xmm10\n\t"
    "lea 13(%r8), %rax\n\tmovq %rax, %xmm11\n\tpunpcklqdq %xmm11, %xmm11\n\t"
    "lea 14(%r8), %rax\n\tmovq %rax, %xmm12\n\tpunpcklqdq %xmm12, %xmm12\n\t"
    "lea 15(%r8), %rax\n\tmovq %rax, %xmm13\n\tpunpcklqdq %xmm13, %xmm13\n\t"
    "lea 16(%r8), %rax\n\tmovq %rax, %xmm14\n\tpunpcklqdq %xmm14, %xmm14\n\t"
    "lea 17(%r8), %rax\n\tmovq %rax, %xmm15\n\tpunpcklqdq %xmm15, %xmm15\n\t"
    "call library_switch\n\t"
    "mov 192(%rsp), %rax\n\t"
    "mov %rbx, 0(%rax)\n\tmov %rbp, 8(%rax)\n\tmov %rdi, 16(%rax)\n\tmov %rsi, 24(%rax)\n\t"
    "mov %r12, 32(%rax)\n\tmov %r13, 40(%rax)\n\tmov %r14, 48(%rax)\n\tmov %r15, 56(%rax)\n\t"
    "movups %xmm6, 64(%rax)\n\tmovups %xmm7, 80(%rax)\n\tmovups %xmm8, 96(%rax)\n\t"
    "movups %xmm9, 112(%rax)\n\tmovups %xmm10, 128(%rax)\n\tmovups %xmm11, 144(%rax)\n\t"
    "movups %xmm12, 160(%rax)\n\tmovups %xmm13, 176(%rax)\n\tmovups %xmm14, 192(%rax)\n\t"
    "movups %xmm15, 208(%rax)\n\t"
    "movaps 32(%rsp), %xmm6\n\tmovaps 48(%rsp), %xmm7\n\tmovaps 64(%rsp), %xmm8\n\t"
    "movaps 80(%rsp), %xmm9\n\tmovaps 96(%rsp), %xmm10\n\tmovaps 112(%rsp), %xmm11\n\t"
    "movaps 128(%rsp), %xmm12\n\tmovaps 144(%rsp), %xmm13\n\tmovaps 160(%rsp), %xmm14\n\t"
    "movaps 176(%rsp), %xmm15\n\t"
    "add $200, %rsp\n\t"  // and the saved observed pointer
    "pop %r15\n\tpop %r14\n\tpop %r13\n\tpop %r12\n\t"
    "pop %rsi\n\tpop %rdi\n\tpop %rbx\n\tpop %rbp\n\t"
    "ret\n");
#else
// The arguments lie at 20 to 32(%esp) after the four pushes. A push from memory addressed by
// %esp reads before it moves %esp, so the second push finds from_sp at 24 as well.
__asm__(
    ".text\n"
    ".globl switch_with_known_registers\n"
    "switch_with_known_registers:\n\t"
    "push %ebp\n\tpush %ebx\n\tpush %edi\n\tpush %esi\n\t"
    "mov 28(%esp), %eax\n\t"
    "push 24(%esp)\n\t"
    "push 24(%esp)\n\t"
    "mov %eax, %ebx\n\tlea 1(%eax), %ebp\n\tlea 2(%eax), %edi\n\tlea 3(%eax), %esi\n\t"
    "call _library_switch\n\t"
    "add $8, %esp\n\t"
    "mov 32(%esp), %eax\n\t"
    "mov %ebx, 0(%eax)\n\tmov %ebp, 4(%eax)\n\tmov %edi, 8(%eax)\n\tmov %esi, 12(%eax)\n\t"
    "pop %esi\n\tpop %edi\n\tpop %ebx\n\tpop %ebp\n\t"
    "ret\n");
#endif

struct RegisterSides {
  Sides sides;
  Observed main_observed;
  Observed coroutine_observed;
};

// Each time it is switched back to, it finds its own values, and it leaves with them again: the
// main side always switches in with other values in every register.
void keep_switching_with_known_registers(void* argument) {
  RegisterSides* test = static_cast<RegisterSides*>(argument);
  for (;;)
    switch_with_known_registers(&test->sides.coroutine_sp, test->sides.main_sp, kCoroutineBase,
                                &test->coroutine_observed);
}

void expect_known_values(const Observed& observed, std::uintptr_t base) {
  for (int i = 0; i < kGeneral; ++i)
    EXPECT_EQ(base + i, observed.general[i]) << kGeneralNames[i];
#if defined(__x86_64__)
  for (int j = 0; j < kVector; ++j) {
    EXPECT_EQ(base + 8 + j, observed.vector[j][0]) << "low half of xmm" << 6 + j;
    EXPECT_EQ(base + 8 + j, observed.vector[j][1]) << "high half of xmm" << 6 + j;
  }
#endif
}

TEST_F(OnABlock, EachSideGetsItsOwnCalleeSavedRegistersBack) {
  RegisterSides test = {};
  prepare(&test.sides, keep_switching_with_known_registers);
  // The first switch starts the coroutine, which leaves with its own values at once; the second
  // lets it see what it had.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "switched back from the coroutine's start" : "switched back again");
    switch_with_known_registers(&test.sides.main_sp, test.sides.coroutine_sp, kMainBase,
                                &test.main_observed);
    SCOPED_TRACE("the main side");
    expect_known_values(test.main_observed, kMainBase);
  }
  SCOPED_TRACE("the coroutine side");
  expect_known_values(test.coroutine_observed, kCoroutineBase);
}

// ---- Floating-point control words -------------------------------------------------------------

std::uint32_t read_mxcsr() {
  std::uint32_t value;
  __asm__ volatile("stmxcsr %0" : "=m"(value));
  return value;
}
void write_mxcsr(std::uint32_t value) { __asm__ volatile("ldmxcsr %0" : : "m"(value)); }
std::uint32_t read_x87_control() {
  std::uint16_t value;
  __asm__ volatile("fnstcw %0" : "=m"(value));
  return value;
}
void write_x87_control(std::uint32_t value) {
  std::uint16_t word = static_cast<std::uint16_t>(value);
  __asm__ volatile("fldcw %0" : : "m"(word));
}

struct ControlWord {
  const char* name;
  std::uint32_t (*read)();
  void (*write)(std::uint32_t);
  int rounding_shift;   // where the two rounding-control bits lie
  std::uint32_t mask;   // the control bits, without MXCSR's sticky exception flags
};

const ControlWord kControlWords[] = {
    {"Mxcsr", read_mxcsr, write_mxcsr, 13, 0xFFC0},
    {"X87ControlWord", read_x87_control, write_x87_control, 10, 0xFFFF},
};

void PrintTo(const ControlWord& word, std::ostream* out) { *out << word.name; }

enum Rounding : std::uint32_t { kNearest = 0, kDown = 1, kUp = 2, kTowardZero = 3 };

std::uint32_t with_rounding(const ControlWord& word, std::uint32_t value, Rounding rounding) {
  return (value & ~(3u << word.rounding_shift)) | (rounding << word.rounding_shift);
}

struct ControlSides {
  Sides sides;
  const ControlWord* word;
  std::uint32_t at_start;  // on the coroutine side
  std::uint32_t set_there;
  std::uint32_t back_there;
};

void round_up_and_come_back(void* argument) {
  ControlSides* test = static_cast<ControlSides*>(argument);
  const ControlWord& word = *test->word;
  test->at_start = word.read();
  word.write(with_rounding(word, test->at_start, kUp));
  test->set_there = word.read();
  leave(&test->sides);
  test->back_there = word.read();
  leave(&test->sides);
}

class ControlWords : public OnABlock, public testing::WithParamInterface<ControlWord> {};

TEST_P(ControlWords, EachSideKeepsItsOwnRoundingMode) {
  const ControlWord& word = GetParam();
  ControlSides test = {};
  test.word = &word;
  std::uint32_t original = word.read();
  word.write(with_rounding(word, original, kDown));
  std::uint32_t main_value = word.read();
  prepare(&test.sides, round_up_and_come_back);
  enter(&test.sides);
  std::uint32_t main_after_first = word.read();
  enter(&test.sides);
  std::uint32_t main_after_second = word.read();
  word.write(original);

  EXPECT_EQ(main_value & word.mask, test.at_start & word.mask)
      << "the coroutine starts in the preparing side's modes";
  EXPECT_EQ(main_value & word.mask, main_after_first & word.mask) << "the main side's own back";
  EXPECT_EQ(test.set_there & word.mask, test.back_there & word.mask)
      << "the coroutine side's own back";
  EXPECT_EQ(main_value & word.mask, main_after_second & word.mask);
}

INSTANTIATE_TEST_SUITE_P(LibrarySwitch, ControlWords, testing::ValuesIn(kControlWords),
                         [](const testing::TestParamInfo<ControlWord>& info) {
                           return std::string(info.param.name);
                         });

// ---- Thread information block -----------------------------------------------------------------

std::uintptr_t read_tib(std::uintptr_t offset) {
  std::uintptr_t value;
#if defined(__x86_64__)
  __asm__ volatile("movq %%gs:(%1), %0" : "=r"(value) : "r"(offset));
#else
  __asm__ volatile("movl %%fs:(%1), %0" : "=r"(value) : "r"(offset));
#endif
  return value;
}

void write_tib(std::uintptr_t offset, std::uintptr_t value) {
#if defined(__x86_64__)
  __asm__ volatile("movq %0, %%gs:(%1)" : : "r"(value), "r"(offset) : "memory");
#else
  __asm__ volatile("movl %0, %%fs:(%1)" : : "r"(value), "r"(offset) : "memory");
#endif
}

// What a prepared stack starts with in a field.
enum Prepared { kBlockEnd, kBlockStart, kThreadsValue, kChainEnd };

struct TibField {
  const char* name;
  std::uintptr_t offset;
  Prepared prepared;
};

#if defined(__x86_64__)
const std::uintptr_t kFiberData = 0x20;
const TibField kTibFields[] = {
    {"stack base", 0x08, kBlockEnd},
    {"stack limit", 0x10, kBlockStart},
    {"deallocation stack", 0x1478, kBlockStart},
    {"fiber data", kFiberData, kThreadsValue},
};
#else
const std::uintptr_t kFiberData = 0x10;
const TibField kTibFields[] = {
    {"handler chain head", 0x00, kChainEnd},
    {"stack base", 0x04, kBlockEnd},
    {"stack limit", 0x08, kBlockStart},
    {"deallocation stack", 0x0E0C, kBlockStart},
    {"fiber data", kFiberData, kThreadsValue},
};
#endif
const int kTibFieldCount = sizeof kTibFields / sizeof kTibFields[0];

// A value of the coroutine side's own that differs from what both sides start with.
std::uintptr_t marker(std::uintptr_t value) { return value ^ 0x10; }

struct TibSides {
  Sides sides;
  std::uintptr_t at_start[kTibFieldCount];  // on the coroutine side
  std::uintptr_t back_there[kTibFieldCount];
};

// Sets a marker of its own in every field before it leaves; puts the prepared values back before
// it leaves for good, so that nothing is left on its side that could be taken for a real stack.
// Nothing between a write and the switch looks at the fields.
void mark_the_fields_and_come_back(void* argument) {
  TibSides* test = static_cast<TibSides*>(argument);
  for (int i = 0; i < kTibFieldCount; ++i) test->at_start[i] = read_tib(kTibFields[i].offset);
  for (int i = 0; i < kTibFieldCount; ++i)
    write_tib(kTibFields[i].offset, marker(test->at_start[i]));
  leave(&test->sides);
  for (int i = 0; i < kTibFieldCount; ++i) test->back_there[i] = read_tib(kTibFields[i].offset);
  for (int i = 0; i < kTibFieldCount; ++i) write_tib(kTibFields[i].offset, test->at_start[i]);
  leave(&test->sides);
}

TEST_F(OnABlock, EachSideSeesItsOwnStackFieldsFiberDataAndHandlerChain) {
  TibSides test = {};
  // A thread that is not a fiber may hold 0 in its fiber-data slot, which is also what a frame
  // that did not carry it over would hold: the thread holds a value of its own meanwhile.
  std::uintptr_t fiber_data = read_tib(kFiberData);
  write_tib(kFiberData, reinterpret_cast<std::uintptr_t>(&test));
  std::uintptr_t thread[kTibFieldCount], after_first[kTibFieldCount],
      after_second[kTibFieldCount];
  for (int i = 0; i < kTibFieldCount; ++i) thread[i] = read_tib(kTibFields[i].offset);
  prepare(&test.sides, mark_the_fields_and_come_back);
  enter(&test.sides);
  for (int i = 0; i < kTibFieldCount; ++i) after_first[i] = read_tib(kTibFields[i].offset);
  enter(&test.sides);
  for (int i = 0; i < kTibFieldCount; ++i) after_second[i] = read_tib(kTibFields[i].offset);
  write_tib(kFiberData, fiber_data);

  for (int i = 0; i < kTibFieldCount; ++i) {
    const TibField& field = kTibFields[i];
    SCOPED_TRACE(field.name);
    std::uintptr_t prepared = field.prepared == kBlockEnd     ? block_end()
                              : field.prepared == kBlockStart ? block_start()
                              : field.prepared == kChainEnd   ? kEndOfHandlerChain
                                                              : thread[i];
    EXPECT_EQ(prepared, test.at_start[i]) << "on the coroutine side at its start";
    EXPECT_EQ(thread[i], after_first[i]) << "the thread's own back";
    EXPECT_EQ(marker(prepared), test.back_there[i]) << "the coroutine side's own back";
    EXPECT_EQ(thread[i], after_second[i]);
  }
}

// The exception dispatcher takes a frame outside the stack limits for a corrupt stack and stops
// there, so handling an exception on the coroutine side works only with the block's limits in
// place (and, on x86, with a handler chain of the side's own).
const int kThrown = 42;
int volatile thrown = kThrown;

COROBENCH_NOINLINE void throw_it() { throw static_cast<int>(thrown); }

bool a_cpp_exception_is_caught() {
  try {
    throw_it();
  } catch (int value) {
    return value == kThrown;
  }
  return false;
}

#if defined(__i386__)
const DWORD kTestException = 0xE0C0DE42;
int handled;

struct Registration {
  Registration* next;
  EXCEPTION_DISPOSITION (*handler)(EXCEPTION_RECORD*, void*, CONTEXT*, void*);
};

EXCEPTION_DISPOSITION __cdecl continue_test_exception(EXCEPTION_RECORD* record, void*, CONTEXT*,
                                                      void*) {
  if (record->ExceptionCode != kTestException) return ExceptionContinueSearch;
  ++handled;
  return ExceptionContinueExecution;
}

// Registers a handler at the head of the chain, on this stack, and raises an exception it
// continues.
bool a_registered_handler_is_called() {
  handled = 0;
  Registration registration = {reinterpret_cast<Registration*>(read_tib(0)),
                               continue_test_exception};
  write_tib(0, reinterpret_cast<std::uintptr_t>(&registration));
  RaiseException(kTestException, 0, 0, nullptr);
  write_tib(0, reinterpret_cast<std::uintptr_t>(registration.next));
  return handled == 1;
}
#endif

struct Dispatch {
  const char* name;
  bool (*handled_on_this_stack)();
};

const Dispatch kDispatches[] = {
    {"a C++ exception", a_cpp_exception_is_caught},
#if defined(__i386__)
    {"a handler registered on the stack", a_registered_handler_is_called},
#endif
};

struct DispatchSides {
  Sides sides;
  const Dispatch* dispatch;
  bool handled;
};

// Wine keeps handler frames of its own in the x86-64 TIB's exception list (gs:[0]), which
// Windows leaves unused and a library's switch does not carry, and its dispatcher calls each one
// whose address lies below the stack pointer it has unwound to: on the block, above the thread's
// stack, the thread's outermost frame would take the exception as unhandled. The coroutine side
// hides them while it dispatches.
void dispatch_and_come_back(void* argument) {
  DispatchSides* test = static_cast<DispatchSides*>(argument);
#if defined(__x86_64__)
  std::uintptr_t wine_frames = read_tib(0);
  write_tib(0, ~std::uintptr_t{0});
#endif
  test->handled = test->dispatch->handled_on_this_stack();
#if defined(__x86_64__)
  write_tib(0, wine_frames);
#endif
  leave(&test->sides);
}

TEST_F(OnABlock, ExceptionsAreDispatchedOnTheCoroutineSide) {
  for (const Dispatch& dispatch : kDispatches) {
    SCOPED_TRACE(dispatch.name);
    ASSERT_TRUE(dispatch.handled_on_this_stack()) << "on the thread's own stack";
    DispatchSides test = {};
    test.dispatch = &dispatch;
    prepare(&test.sides, dispatch_and_come_back);
    enter(&test.sides);
    EXPECT_TRUE(test.handled) << "on the coroutine side";
  }
}

#if defined(__x86_64__)
// A walk of the coroutine side's frames (as a debugger or a crash report makes it) ends in the
// start sequence, at the null return address its unwind data points to, rather than going on
// into what the entry left in its shadow space.
struct WalkSides {
  Sides sides;
  USHORT frames;
  void* last;  // the last frame that is not null
};

}  // namespace

// Homes its argument in the shadow space, as unoptimised code does, before the walk: a walk that
// did not stop would take it for a return address. Reached from assembly only, hence external.
extern "C" void home_and_walk(void*) __asm__("home_and_walk");
extern "C" void walk_and_come_back(void*) __asm__("walk_and_come_back");
__asm__(
    ".text\n"
    ".globl home_and_walk\n"
    "home_and_walk:\n\t"
    "mov %rcx, 8(%rsp)\n\t"
    "jmp walk_and_come_back\n");

void walk_and_come_back(void* argument) {
  WalkSides* test = static_cast<WalkSides*>(argument);
  void* frames[64];
  test->frames = RtlCaptureStackBackTrace(0, 64, frames, nullptr);
  test->last = nullptr;
  for (USHORT i = 0; i < test->frames; ++i)
    if (frames[i]) test->last = frames[i];
  leave(&test->sides);
}

namespace {

TEST_F(OnABlock, AWalkOfTheCoroutinesFramesEndsInTheStartSequence) {
  WalkSides test = {};
  prepare(&test.sides, home_and_walk);
  enter(&test.sides);
  const unsigned char* start = reinterpret_cast<const unsigned char*>(&library_switch_start);
  const unsigned char* last = static_cast<const unsigned char*>(test.last);
  ASSERT_GE(test.frames, 2u) << "the walk and the start sequence at least";
  EXPECT_TRUE(last > start && last <= library_switch_start_end)
      << "the last frame, " << test.last << ", is not the start sequence's, "
      << static_cast<const void*>(start);
}
#endif

// ---- The start of a prepared stack ------------------------------------------------------------

struct EntrySides {
  Sides sides;
  void* argument;
  std::uintptr_t aligned_local;
};

}  // namespace

// The probe and the entry behind it are reached from assembly only: they keep external linkage,
// so that the compiler neither drops the entry nor takes the probed value for one it can see.
// The stack pointer at the entry, stored by the probe that the prepared frame starts.
extern "C" std::uintptr_t probed_entry_sp __asm__("probed_entry_sp");
std::uintptr_t probed_entry_sp;
extern "C" void probe_entry(void*) __asm__("probe_entry");
extern "C" void entry_after_probe(void*) __asm__("entry_after_probe");

#if defined(__x86_64__)
__asm__(
    ".text\n"
    ".globl probe_entry\n"
    "probe_entry:\n\t"
    "mov %rsp, probed_entry_sp(%rip)\n\t"
    "jmp entry_after_probe\n");
#else
__asm__(
    ".text\n"
    ".globl probe_entry\n"
    "probe_entry:\n\t"
    "mov %esp, probed_entry_sp\n\t"
    "jmp entry_after_probe\n");
#endif

// The compiler places a 16-byte aligned local counting on the stack pointer the convention
// promises (GCC does, on both processors; clang realigns on x86), so the local lands off the
// boundary when the frame does. The address goes through a volatile, or the compiler would
// answer from the alignment alone.
void entry_after_probe(void* argument) {
  EntrySides* test = static_cast<EntrySides*>(argument);
  test->argument = argument;
  alignas(16) volatile unsigned char slot[16];
  slot[0] = 0;
  std::uintptr_t volatile address = reinterpret_cast<std::uintptr_t>(slot);
  test->aligned_local = address;
  leave(&test->sides);
}

namespace {

// Where the entry's stack pointer must lie against 16 bytes: x86-64 just after a call from an
// aligned stack; x86 likewise, which covers clang's 4 bytes and GCC's 16.
const std::uintptr_t kEntryResidue = sizeof(void*) == 8 ? 8 : 12;
// What the entry may use above its stack pointer: the return address and on x86-64 the shadow
// space, on x86 the argument.
const std::uintptr_t kAboveEntry = sizeof(void*) == 8 ? 8 + 32 : 8;

struct BlockPlacement {
  const char* name;
  std::size_t offset;  // from a 16-byte boundary
  std::size_t size;
};

void PrintTo(const BlockPlacement& placement, std::ostream* out) { *out << placement.name; }

// The block under test ends as near the end of the allocation as its offset allows. The smallest
// block holds the prepared frame and nothing more: the entry's own frame, and the frame its leave
// pushes, go below the block's start, where they must still land in the allocation rather than in
// the heap's bookkeeping in front of it.
unsigned char* placed_base(unsigned char* block, const BlockPlacement& placement) {
  std::size_t room_below = (kBlockSize - placement.offset - placement.size) & ~std::size_t{15};
  return block + room_below + placement.offset;
}

class PreparedStarts : public OnABlock, public testing::WithParamInterface<BlockPlacement> {};

TEST_P(PreparedStarts, TheEntryAsTheConventionPromisesWithinTheBlock) {
  const BlockPlacement& placement = GetParam();
  unsigned char* base = placed_base(block, placement);
  std::uintptr_t end = reinterpret_cast<std::uintptr_t>(base) + placement.size;
  ASSERT_LE(end, block_end());
  EntrySides test = {};
  probed_entry_sp = 0;
  test.sides.coroutine_sp = prepare_library_stack(base, placement.size, probe_entry, &test);
  enter(&test.sides);

  EXPECT_EQ(static_cast<void*>(&test), test.argument);
  EXPECT_EQ(kEntryResidue, probed_entry_sp % 16) << std::hex << probed_entry_sp;
  EXPECT_GE(probed_entry_sp, reinterpret_cast<std::uintptr_t>(base) + sizeof(LibrarySwitchFrame));
  EXPECT_LE(probed_entry_sp + kAboveEntry, end);
  EXPECT_EQ(0u, test.aligned_local % 16) << std::hex << test.aligned_local;
}

const BlockPlacement kPlacements[] = {
    {"BothEndsOn16", 0, kBlockSize},
    {"EndEightPast16", 0, kBlockSize - 8},
    {"EndFourPast16", 16, kBlockSize - 28},
    {"OddEnds", 3, kBlockSize - 10},
    {"TheSmallestBlock", 5, kLibraryStackMinimum},
};
INSTANTIATE_TEST_SUITE_P(LibrarySwitch, PreparedStarts, testing::ValuesIn(kPlacements),
                         [](const testing::TestParamInfo<BlockPlacement>& info) {
                           return std::string(info.param.name);
                         });

// There is nothing to return to on a prepared stack: an entry that returns calls abort, rather
// than returning into the block's zeros. The test stays in its process: abort raises SIGABRT
// first, and the handler leaves the abandoned coroutine side for the main side for good.
void return_at_once(void*) {}

Sides* aborting;
int abort_signals;

void back_to_the_main_side(int) {
  ++abort_signals;
  void* abandoned_sp;
  library_switch(&abandoned_sp, aborting->main_sp);
}

TEST_F(OnABlock, AnEntryThatReturnsAborts) {
  Sides sides = {};
  prepare(&sides, return_at_once);
  aborting = &sides;
  abort_signals = 0;
  void (*previous)(int) = std::signal(SIGABRT, back_to_the_main_side);
  enter(&sides);
  std::signal(SIGABRT, previous);
  EXPECT_EQ(1, abort_signals);
}

// ---- The summing workload ---------------------------------------------------------------------

// The reference program's line on this switch, at counts about the edges of its hand-overs.
class Workload : public testing::TestWithParam<std::uint32_t> {};

TEST_P(Workload, TheReferenceLineSumsABufferOfOnes) {
  Lines lines = {};
  add_reference_lines(&lines);
  const Line* line = find_line(&lines, "library-switch");
  ASSERT_NE(nullptr, line);
  std::uint32_t count = GetParam();
  std::vector<std::uint8_t> data(count + 1, 1);
  EXPECT_EQ(count, line->entry(data.data(), count));
}

INSTANTIATE_TEST_SUITE_P(LibrarySwitch, Workload, testing::Values(0u, 1u, 2u, 4097u, 100000u),
                         testing::PrintToStringParamName());

}  // namespace
