// The register-pair switch: a two-word context (resume address, stack pointer) saved and
// jumped into by a short inline-assembly sequence, with no runtime call.
//
// switch_save yields 0 once it has filled the context and 1 when a later switch_jump on that
// context lands right after it. It declares every general register but the accumulator and
// the stack pointer clobbered, because on landing they hold whatever the jumping side left
// there: the compiler saves the callee-saved ones once, in the prologue of the function that
// holds the save, keeps no value in a register across it, and rereads from memory what it
// needs afterwards. Every function holding a save is compiled without a frame pointer (ebp and
// rbp are in the clobbered set), so its locals are addressed from the stack pointer, which the
// jump restores exactly.
//
// The sequences exist only where the configuration builds the register-pair switch.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/settings.h"

struct SwitchContext {
  void* pc;  // where the saving side continues: the first instruction after its save sequence
  void* sp;  // the saving side's stack pointer at the save
};
static_assert(offsetof(SwitchContext, pc) == 0, "the call in the save sequence stores pc");
static_assert(offsetof(SwitchContext, sp) == sizeof(void*), "");
static_assert(sizeof(SwitchContext) == 2 * sizeof(void*), "");

inline void* saved_stack_pointer(const SwitchContext& context) { return context.sp; }

#if COROBENCH_REGISTER_PAIR
#if defined(__x86_64__)
#include "switch/register_pair_x64.h"
#elif defined(__i386__)
#include "switch/register_pair_x86.h"
#endif

#if defined(__i386__)
// The jump as a small function of its own that takes the context in a register (ecx): the
// stack-copying coroutine of the 2010 configuration jumps through it on both sides.
[[noreturn]] void __attribute__((fastcall)) switch_jump_function(SwitchContext* context);
#endif
#endif
