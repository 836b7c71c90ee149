// Both context-switch pairs, and the context type of the rows built on the register-pair
// switch: SwitchContext where the configuration builds it, otherwise the jump buffer (those
// rows are then built but not run).
#pragma once

#include <cstring>

#include "switch/jump_buffer.h"
#include "switch/switch_context.h"

#if COROBENCH_REGISTER_PAIR
typedef SwitchContext PairRowContext;
#else
typedef JumpBuffer PairRowContext;
#endif

// The stack pointer that a saved context will resume with.
inline void* saved_stack_pointer(const SwitchContext& context) { return context.sp; }
inline void* saved_stack_pointer(const JumpBuffer& context) {
  void* sp;
  std::memcpy(&sp, reinterpret_cast<const unsigned char*>(&context) + kJumpStackPointer,
                   sizeof sp);
  return sp;
}
