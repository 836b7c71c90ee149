// A probe of a runtime's jump-buffer save and restore, in assembly so that every callee-saved
// register is under its control: it loads patterns into them (and, on x86-64, into xmm6 to
// xmm15, MXCSR and the x87 control word), saves, moves onto another stack, loads other values
// into all of them, restores, and records what it finds when the save returns the second time.
#pragma once

#include <cstddef>
#include <cstdint>

struct JumpProbe {
  void* save;                        // _setjmp3 on x86, _setjmp on x86-64
  void* restore;                     // longjmp
  void* buffer;                      // on 16 bytes
  void* other_stack;                 // the top of the stack the restore runs on, on 16 bytes
  std::uintptr_t frame;              // x86-64: the save's second argument
  std::uintptr_t value;              // the restore's value
  std::uintptr_t add_registration;   // x86: put a registration of its own on the chain first
  std::uintptr_t sp_at_call;         // the stack pointer at the save's call, arguments pushed
  std::uintptr_t resume;             // the save's return address
  std::uintptr_t landed_value;       // what the save returned the second time
  std::uintptr_t landed_sp;          // the stack pointer then, once x86's arguments are popped
  std::uintptr_t landed[8];          // x86: ebx, ebp, esi, edi; x86-64: rbx, rbp, rsi, rdi, r12-r15
  std::uintptr_t landed_registration;  // x86: the exception registration word of the thread
  std::uint32_t landed_mxcsr;
  std::uint32_t landed_x87_control;
  unsigned char landed_xmm[10][16];  // xmm6 to xmm15
};
// The assembly addresses the fields by these offsets, in words.
constexpr std::size_t kProbeWord = sizeof(void*);
static_assert(offsetof(JumpProbe, frame) == 4 * kProbeWord, "");
static_assert(offsetof(JumpProbe, sp_at_call) == 7 * kProbeWord, "");
static_assert(offsetof(JumpProbe, landed_value) == 9 * kProbeWord, "");
static_assert(offsetof(JumpProbe, landed) == 11 * kProbeWord, "");
static_assert(offsetof(JumpProbe, landed_registration) == 19 * kProbeWord, "");
static_assert(offsetof(JumpProbe, landed_mxcsr) == 20 * kProbeWord, "");
static_assert(offsetof(JumpProbe, landed_xmm) == 20 * kProbeWord + 8, "");

extern "C" void run_jump_probe(JumpProbe* probe);

// What the probe loads before the save, and before the restore on the other stack.
#if defined(__i386__) || defined(_M_IX86)
constexpr int kProbeRegisters = 4;
constexpr std::uintptr_t kSavedPattern = 0x11111111;      // times 1 to 4: ebx, ebp, esi, edi
constexpr std::uintptr_t kOtherPattern = 0xBAD0BAD0;      // plus 0 to 3
#else
constexpr int kProbeRegisters = 8;
constexpr std::uintptr_t kSavedPattern = 0x1111111111111111;  // times 1 to 8, rbx ... r15
constexpr std::uintptr_t kOtherPattern = 0xBAD0BAD0BAD0BAD0;  // plus 0 to 7
#endif
constexpr std::uint32_t kSavedMxcsr = 0x7F80;    // round toward zero, exceptions masked
constexpr std::uint32_t kOtherMxcsr = 0x3F80;    // round down
constexpr std::uint32_t kSavedX87 = 0x0A7F;      // round up, double precision, masked
constexpr std::uint32_t kOtherX87 = 0x067F;      // round down
// xmm6 + k holds bytes 0x60 + 16 k + j before the save, 0xEE on the other stack.
constexpr unsigned char kOtherXmmByte = 0xEE;
inline unsigned char saved_xmm_byte(int k, int j) {
  return static_cast<unsigned char>(0x60 + 16 * k + j);
}
