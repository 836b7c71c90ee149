// The runtime's jump-buffer save and restore, in the platform's layouts (switch/
// jump_buffer_layout.h): _setjmp3 on x86, _setjmp on x86-64, and longjmp. The restore reloads
// what the save stored and continues at the save's return address with the given value (1 for
// 0, as C has it); it never unwinds a frame and checks nothing, so it may land in a frame that
// is not a caller of its own, below it on the same stack or on another stack. On x86 it also
// reloads the thread's exception registration word as the save found it, so that the
// registrations of the frames it leaves are no longer on the chain.
//
// Each begins a 64-byte line, in a section of its own, which the link puts first in the
// program's code (static_runtime/hot_<processor>.order): so they lie at the same places in
// every program of a configuration, and no change to other code moves them.
#pragma once

typedef void* JumpBufferPointer;

extern "C" {
#if defined(__i386__) || defined(_M_IX86)
// count and what follows: the unwind routine and its data, which the compiler passes for a
// save inside an exception-handling scope. The programs have none and the restore unwinds
// nothing, so they are not kept.
int runtime_setjmp3(JumpBufferPointer buffer, int count, ...) __attribute__((returns_twice));
#else
// frame: the calling function's stack pointer after its prologue, kept in the frame word.
int runtime_setjmp(JumpBufferPointer buffer, void* frame) __attribute__((returns_twice));
#endif
[[noreturn]] void runtime_longjmp(JumpBufferPointer buffer, int value);
}
