// The register-pair save and jump for x86-64 (GNU assembler syntax, AT&T operand order).
#pragma once

#include <cstdint>

// The sequence, with the encodings the byte counts rest on (checked by a test):
//   48 94             xchg %rsp, %rax      stack pointer onto the context
//   48 83 C4 08       add $8, %rsp         just past pc
//   E8 00 00 00 00    call 1f              pushes its return address into pc
// 1:
//   48 83 04 24 0F    addq $15, (%rsp)     pc += 15, the bytes from here to the end
//   48 89 44 24 08    mov %rax, 8(%rsp)    sp = the real stack pointer
//   48 94             xchg %rsp, %rax      the real stack pointer back
//   48 31 C0          xor %rax, %rax       0: just saved
// The resume point follows; a jump lands there with rax = 1.
__attribute__((always_inline)) inline int switch_save(SwitchContext* context) {
  std::intptr_t result = reinterpret_cast<std::intptr_t>(context);
  __asm__ volatile(
      "xchg %%rsp, %%rax\n\t"
      "add $8, %%rsp\n\t"
      "call 1f\n"
      "1:\n\t"
      "addq $15, (%%rsp)\n\t"
      "mov %%rax, 8(%%rsp)\n\t"
      "xchg %%rsp, %%rax\n\t"
      "xor %%rax, %%rax\n\t"
      : "+a"(result)
      :
      : "rbx", "rbp", "rdi", "rsi", "r12", "r13", "r14", "r15",  // callee-saved
        "rcx", "rdx", "r8", "r9", "r10", "r11", "memory", "cc");
  return static_cast<int>(result);
}

//   48 8B 63 08       mov 8(%rbx), %rsp
//   B8 01 00 00 00    mov $1, %eax
//   FF 23             jmp *(%rbx)
[[noreturn]] __attribute__((always_inline)) inline void switch_jump(SwitchContext* context) {
  __asm__ volatile(
      "mov 8(%%rbx), %%rsp\n\t"
      "mov $1, %%eax\n\t"
      "jmp *(%%rbx)\n\t"
      :
      : "b"(context)
      : "memory");
  __builtin_unreachable();
}
