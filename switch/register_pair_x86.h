// The register-pair save and jump for 32-bit x86 (GNU assembler syntax, AT&T operand order).
#pragma once

#include <cstdint>

// The sequence, with the encodings the byte counts rest on (checked by a test):
//   94                xchg %esp, %eax      stack pointer onto the context
//   83 C4 04          add $4, %esp         just past pc
//   E8 00 00 00 00    call 1f              pushes its return address into pc
// 1:
//   83 04 24 0B       addl $11, (%esp)     pc += 11, the bytes from here to the end
//   89 44 24 04       mov %eax, 4(%esp)    sp = the real stack pointer
//   94                xchg %esp, %eax      the real stack pointer back
//   31 C0             xor %eax, %eax       0: just saved
// The resume point follows; a jump lands there with eax = 1.
__attribute__((always_inline)) inline int switch_save(SwitchContext* context) {
  std::intptr_t result = reinterpret_cast<std::intptr_t>(context);
  __asm__ volatile(
      "xchg %%esp, %%eax\n\t"
      "add $4, %%esp\n\t"
      "call 1f\n"
      "1:\n\t"
      "addl $11, (%%esp)\n\t"
      "mov %%eax, 4(%%esp)\n\t"
      "xchg %%esp, %%eax\n\t"
      "xor %%eax, %%eax\n\t"
      : "+a"(result)
      :
      : "ebx", "esi", "edi", "ebp",  // callee-saved
        "ecx", "edx", "memory", "cc");
  return static_cast<int>(result);
}

//   8B 63 04          mov 4(%ebx), %esp
//   B8 01 00 00 00    mov $1, %eax
//   FF 23             jmp *(%ebx)
[[noreturn]] __attribute__((always_inline)) inline void switch_jump(SwitchContext* context) {
  __asm__ volatile(
      "mov 4(%%ebx), %%esp\n\t"
      "mov $1, %%eax\n\t"
      "jmp *(%%ebx)\n\t"
      :
      : "b"(context)
      : "memory");
  __builtin_unreachable();
}
