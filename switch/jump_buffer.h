// The jump-buffer switch: the runtime's setjmp-family save and its longjmp restore.
//
// jump_save is the configuration's own runtime entry (_setjmp3 on x86, _setjmp on x86-64),
// named directly by the function that saves: it returns twice, so it cannot be wrapped. It
// yields 0 on the direct path and the restore's value, always 1, when control comes back. A
// function that saves is a separate, not inlined function, and reads the status from the task
// record after the save.
//
// The restore must never unwind the frames between the two sides, which are not callers of each
// other. The Microsoft programs' static runtime never unwinds (static_runtime/jump_buffer.h), so
// there the x86-64 save gets the frame the compiler passes. The GNU programs' runtime, msvcrt.dll,
// does: its x86-64 longjmp unwinds whenever the buffer's frame word is non-zero, so there no frame
// is passed; its x86 longjmp unwinds only when the saved exception registration differs from the
// current one, and nothing between the two sides registers a handler.
#pragma once

#include <setjmp.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "config/settings.h"
#include "switch/jump_buffer_layout.h"

#if defined(__i386__) || defined(_M_IX86)
struct JumpBuffer {
  std::uint32_t words[16];
};
// The words the separate-stack coroutine edits before the first restore. The save records the
// stack pointer of its own entry (at its return address); the restore resumes 4 bytes above it.
constexpr std::size_t kJumpStackPointer = offsetof(JumpBufferX86, esp);
constexpr std::size_t kJumpResumeAddress = offsetof(JumpBufferX86, eip);
constexpr std::size_t kJumpRegistration = offsetof(JumpBufferX86, registration);
static_assert(sizeof(JumpBuffer) == sizeof(JumpBufferX86), "");
#else
// The runtime moves xmm6 to xmm15 with aligned 16-byte stores and loads.
struct alignas(16) JumpBuffer {
  unsigned char bytes[256];
};
constexpr std::size_t kJumpFrame = offsetof(JumpBufferX64, frame);
constexpr std::size_t kJumpStackPointer = offsetof(JumpBufferX64, rsp);  // loaded as it is
constexpr std::size_t kJumpResumeAddress = offsetof(JumpBufferX64, rip);
static_assert(sizeof(JumpBuffer) == sizeof(JumpBufferX64) &&
                  alignof(JumpBuffer) == alignof(JumpBufferX64), "");
#endif
static_assert(sizeof(JumpBuffer) == sizeof(jmp_buf), "the runtime's buffer");

// The stack pointer a saved buffer will resume with (on x86, 4 bytes below it).
inline void* saved_stack_pointer(const JumpBuffer& buffer) {
  void* sp;
  std::memcpy(&sp, reinterpret_cast<const unsigned char*>(&buffer) + kJumpStackPointer, sizeof sp);
  return sp;
}

inline _JBTYPE* runtime_buffer(JumpBuffer* buffer) { return reinterpret_cast<_JBTYPE*>(buffer); }

#if defined(_MSC_VER) && defined(_M_X64)
// The Microsoft compilers' x64 save: the compiler passes the frame argument itself, the stack
// pointer after the calling function's prologue; the static runtime's restore does not unwind.
#define jump_save(buffer) _setjmp(runtime_buffer(buffer))
#else
#define jump_save(buffer) COROBENCH_JUMP_ENTRY(runtime_buffer(buffer), 0)
#endif

[[noreturn]] inline void jump_restore(JumpBuffer* buffer) { longjmp(runtime_buffer(buffer), 1); }
