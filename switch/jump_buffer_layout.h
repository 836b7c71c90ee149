// The platform's jump-buffer layouts, word by word, as the runtime's save writes them and its
// restore reads them. The program edits the stack-pointer and resume-address words of a saved
// buffer (the separate-stack coroutine); the static runtime of the Microsoft programs
// (static_runtime/jump_buffer_*.cpp) writes and reads every word at these offsets.
#pragma once

#include <cstddef>
#include <cstdint>

// x86: 16 words of 32 bits.
struct JumpBufferX86 {
  std::uint32_t ebp;
  std::uint32_t ebx;
  std::uint32_t edi;
  std::uint32_t esi;
  std::uint32_t esp;  // at the save's entry, pointing at its return address; resumed 4 above
  std::uint32_t eip;  // the save's return address
  std::uint32_t registration;  // the thread's structured-exception registration at the save
  std::uint32_t try_level;
  std::uint32_t marker;
  std::uint32_t unwind_routine;
  std::uint32_t unwind_data[6];
};
static_assert(offsetof(JumpBufferX86, ebp) == 0, "");
static_assert(offsetof(JumpBufferX86, ebx) == 4, "");
static_assert(offsetof(JumpBufferX86, edi) == 8, "");
static_assert(offsetof(JumpBufferX86, esi) == 12, "");
static_assert(offsetof(JumpBufferX86, esp) == 16, "");
static_assert(offsetof(JumpBufferX86, eip) == 20, "");
static_assert(offsetof(JumpBufferX86, registration) == 24, "");
static_assert(offsetof(JumpBufferX86, try_level) == 28, "");
static_assert(offsetof(JumpBufferX86, marker) == 32, "");
static_assert(offsetof(JumpBufferX86, unwind_routine) == 36, "");
static_assert(offsetof(JumpBufferX86, unwind_data) == 40, "");
static_assert(sizeof(JumpBufferX86) == 64, "");

// What the Microsoft runtime's _setjmp3 writes into the marker word ("VC20"), and the try level
// of a save that names none: the static runtime's save, to which the compiler passes no unwind
// routine, writes these, no unwind routine and no unwind data.
constexpr std::uint32_t kJumpMarker = 0x56433230;
constexpr std::uint32_t kNoTryLevel = 0xFFFFFFFF;

// x86-64: 256 bytes, on 16 bytes for the aligned moves of xmm6 to xmm15.
struct alignas(16) JumpBufferX64 {
  std::uint64_t frame;  // the save's second argument
  std::uint64_t rbx;
  std::uint64_t rsp;  // the caller's stack pointer just after the save returns
  std::uint64_t rbp;
  std::uint64_t rsi;
  std::uint64_t rdi;
  std::uint64_t r12;
  std::uint64_t r13;
  std::uint64_t r14;
  std::uint64_t r15;
  std::uint64_t rip;  // the save's return address
  std::uint32_t mxcsr;
  std::uint16_t x87_control;
  std::uint16_t reserved;
  unsigned char xmm[10][16];  // xmm6 to xmm15
};
static_assert(offsetof(JumpBufferX64, frame) == 0, "");
static_assert(offsetof(JumpBufferX64, rbx) == 8, "");
static_assert(offsetof(JumpBufferX64, rsp) == 16, "");
static_assert(offsetof(JumpBufferX64, rbp) == 24, "");
static_assert(offsetof(JumpBufferX64, rsi) == 32, "");
static_assert(offsetof(JumpBufferX64, rdi) == 40, "");
static_assert(offsetof(JumpBufferX64, r12) == 48, "");
static_assert(offsetof(JumpBufferX64, r15) == 72, "");
static_assert(offsetof(JumpBufferX64, rip) == 80, "");
static_assert(offsetof(JumpBufferX64, mxcsr) == 88, "");
static_assert(offsetof(JumpBufferX64, x87_control) == 92, "");
static_assert(offsetof(JumpBufferX64, xmm) == 96, "");
static_assert(sizeof(JumpBufferX64) == 256 && alignof(JumpBufferX64) == 16, "");
