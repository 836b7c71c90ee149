// The probes' loops for 32-bit x86 (GNU assembler syntax; cdecl: loops on the stack, the
// additions made in eax; esi and edi are the caller's, so they are saved). Encodings, checked by
// a test:
//
// probe_chain, 58 bytes:
//   8B 4C 24 04       mov 4(%esp), %ecx
//   31 C0             xor %eax, %eax
// 1:
//   83 C0 01          add $1, %eax         x 16: each waits for the one before
//   49                dec %ecx
//   75 CD             jnz 1b               back 51 bytes
//   C3                ret
//
// probe_spread, 74 bytes:
//   56 57             push %esi; push %edi
//   8B 4C 24 0C       mov 12(%esp), %ecx
//   31 C0 31 D2       xor %eax, %eax; xor %edx, %edx
//   31 F6 31 FF       xor %esi, %esi; xor %edi, %edi
// 1:                                     x 4, four chains: each addition is independent of the
//   83 C0 01          add $1, %eax         three before it
//   83 C2 01          add $1, %edx
//   83 C6 01          add $1, %esi
//   83 C7 01          add $1, %edi
//   49                dec %ecx
//   75 CD             jnz 1b               back 51 bytes
//   01 D0 01 F0 01 F8 add %edx, %eax; add %esi, %eax; add %edi, %eax
//   5F 5E             pop %edi; pop %esi
//   C3                ret
#pragma once

__asm__(
    ".text\n"
    ".p2align 6\n"
    ".globl probe_chain\n"
    "probe_chain:\n\t"
    "mov 4(%esp), %ecx\n\t"
    "xor %eax, %eax\n"
    "1:\n\t"
    ".rept 16\n\t"
    "add $1, %eax\n\t"
    ".endr\n\t"
    "dec %ecx\n\t"
    "jnz 1b\n\t"
    "ret\n"
    ".p2align 6\n"
    ".globl probe_spread\n"
    "probe_spread:\n\t"
    "push %esi\n\t"
    "push %edi\n\t"
    "mov 12(%esp), %ecx\n\t"
    "xor %eax, %eax\n\t"
    "xor %edx, %edx\n\t"
    "xor %esi, %esi\n\t"
    "xor %edi, %edi\n"
    "1:\n\t"
    ".rept 4\n\t"
    "add $1, %eax\n\t"
    "add $1, %edx\n\t"
    "add $1, %esi\n\t"
    "add $1, %edi\n\t"
    ".endr\n\t"
    "dec %ecx\n\t"
    "jnz 1b\n\t"
    "add %edx, %eax\n\t"
    "add %esi, %eax\n\t"
    "add %edi, %eax\n\t"
    "pop %edi\n\t"
    "pop %esi\n\t"
    "ret\n");
