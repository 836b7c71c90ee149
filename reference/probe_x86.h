// The probes' loops for 32-bit x86 (GNU assembler syntax; cdecl: loops on the stack, the
// additions made in eax; ebx, esi and edi are the caller's, so they are saved). Encodings,
// checked by a test:
//
// probe_chain, 47 bytes:
//   8B 4C 24 04       mov 4(%esp), %ecx
//   31 C0             xor %eax, %eax
//   BA 01 00 00 00    mov $1, %edx
// 1:
//   01 D0             add %edx, %eax       x 16: each waits for the one before
//   49                dec %ecx
//   75 DD             jnz 1b               back 35 bytes
//   C3                ret
//
// probe_spread, 65 bytes:
//   56 57 53          push %esi; push %edi; push %ebx
//   8B 4C 24 10       mov 16(%esp), %ecx
//   31 C0 31 D2       xor %eax, %eax; xor %edx, %edx
//   31 F6 31 FF       xor %esi, %esi; xor %edi, %edi
//   BB 01 00 00 00    mov $1, %ebx
// 1:                                     x 4, four chains: each addition is independent of the
//   01 D8             add %ebx, %eax       three before it
//   01 DA             add %ebx, %edx
//   01 DE             add %ebx, %esi
//   01 DF             add %ebx, %edi
//   49                dec %ecx
//   75 DD             jnz 1b               back 35 bytes
//   01 D0 01 F0 01 F8 add %edx, %eax; add %esi, %eax; add %edi, %eax
//   5B 5F 5E          pop %ebx; pop %edi; pop %esi
//   C3                ret
#pragma once

__asm__(
    ".text\n"
    ".p2align 6\n"
    ".globl probe_chain\n"
    "probe_chain:\n\t"
    "mov 4(%esp), %ecx\n\t"
    "xor %eax, %eax\n\t"
    "mov $1, %edx\n"
    "1:\n\t"
    ".rept 16\n\t"
    "add %edx, %eax\n\t"
    ".endr\n\t"
    "dec %ecx\n\t"
    "jnz 1b\n\t"
    "ret\n"
    ".p2align 6\n"
    ".globl probe_spread\n"
    "probe_spread:\n\t"
    "push %esi\n\t"
    "push %edi\n\t"
    "push %ebx\n\t"
    "mov 16(%esp), %ecx\n\t"
    "xor %eax, %eax\n\t"
    "xor %edx, %edx\n\t"
    "xor %esi, %esi\n\t"
    "xor %edi, %edi\n\t"
    "mov $1, %ebx\n"
    "1:\n\t"
    ".rept 4\n\t"
    "add %ebx, %eax\n\t"
    "add %ebx, %edx\n\t"
    "add %ebx, %esi\n\t"
    "add %ebx, %edi\n\t"
    ".endr\n\t"
    "dec %ecx\n\t"
    "jnz 1b\n\t"
    "add %edx, %eax\n\t"
    "add %esi, %eax\n\t"
    "add %edi, %eax\n\t"
    "pop %ebx\n\t"
    "pop %edi\n\t"
    "pop %esi\n\t"
    "ret\n");
