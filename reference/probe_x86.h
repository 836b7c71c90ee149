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
//
// probe_forward, 117 bytes (cdecl: loops, then the slot), and probe_forward_short, 69 bytes, the
// same with 8 links a loop:
//   56                push %esi
//   8B 4C 24 08       mov 8(%esp), %ecx
//   8B 54 24 0C       mov 12(%esp), %edx
//   31 C0             xor %eax, %eax
//   BE 01 00 00 00    mov $1, %esi
// 1:                                     x 16 (x 8), one chain through the slot: each load reads
//   89 02             mov %eax, (%edx)     what the store before it wrote, and each store waits
//   8B 02             mov (%edx), %eax     for the addition before it
//   01 F0             add %esi, %eax
//   49                dec %ecx
//   75 9D             jnz 1b               back 99 bytes (short: 75 CD, back 51)
//   5E                pop %esi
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
    "ret\n"
    ".macro corobench_forward name, links\n"
    ".p2align 6\n"
    ".globl \\name\n"
    "\\name:\n\t"
    "push %esi\n\t"
    "mov 8(%esp), %ecx\n\t"
    "mov 12(%esp), %edx\n\t"
    "xor %eax, %eax\n\t"
    "mov $1, %esi\n"
    "1:\n\t"
    ".rept \\links\n\t"
    "mov %eax, (%edx)\n\t"
    "mov (%edx), %eax\n\t"
    "add %esi, %eax\n\t"
    ".endr\n\t"
    "dec %ecx\n\t"
    "jnz 1b\n\t"
    "pop %esi\n\t"
    "ret\n"
    ".endm\n"
    "corobench_forward probe_forward, 16\n"
    "corobench_forward probe_forward_short, 8\n");
