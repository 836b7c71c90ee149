// The probes' loops for x86-64 (GNU assembler syntax; Windows x64 convention: loops in rcx, the
// additions made in rax; rdx, r8 to r10 are the caller's to lose). Encodings, checked by a test:
//
// probe_chain, 61 bytes:
//   31 C0             xor %eax, %eax
//   BA 01 00 00 00    mov $1, %edx
// 1:
//   48 01 D0          add %rdx, %rax       x 16: each waits for the one before
//   48 FF C9          dec %rcx
//   75 CB             jnz 1b               back 53 bytes
//   C3                ret
//
// probe_spread, 79 bytes:
//   31 C0 31 D2       xor %eax, %eax; xor %edx, %edx
//   45 31 C0 45 31 C9 xor %r8d, %r8d; xor %r9d, %r9d
//   41 BA 01 00 00 00 mov $1, %r10d
// 1:                                     x 4, four chains: each addition is independent of the
//   4C 01 D0          add %r10, %rax       three before it
//   4C 01 D2          add %r10, %rdx
//   4D 01 D0          add %r10, %r8
//   4D 01 D1          add %r10, %r9
//   48 FF C9          dec %rcx
//   75 CB             jnz 1b               back 53 bytes
//   48 01 D0          add %rdx, %rax
//   4C 01 C0          add %r8, %rax
//   4C 01 C8          add %r9, %rax
//   C3                ret
//
// probe_forward, 162 bytes (loops in rcx, the slot in rdx), and probe_forward_short, 86 bytes,
// the same with 8 links a loop:
//   31 C0             xor %eax, %eax
//   41 B8 01 00 00 00 mov $1, %r8d
// 1:                                     x 16 (x 8), one chain through the slot: each load reads
//   48 89 02          mov %rax, (%rdx)     what the store before it wrote, and each store waits
//   48 8B 02          mov (%rdx), %rax     for the addition before it
//   4C 01 C0          add %r8, %rax
//   48 FF C9          dec %rcx
//   0F 85 67 FF FF FF jnz 1b               back 153 bytes (short: 75 B3, back 77)
//   C3                ret
#pragma once

__asm__(
    ".text\n"
    ".p2align 6\n"
    ".globl probe_chain\n"
    "probe_chain:\n\t"
    "xor %eax, %eax\n\t"
    "mov $1, %edx\n"
    "1:\n\t"
    ".rept 16\n\t"
    "add %rdx, %rax\n\t"
    ".endr\n\t"
    "dec %rcx\n\t"
    "jnz 1b\n\t"
    "ret\n"
    ".p2align 6\n"
    ".globl probe_spread\n"
    "probe_spread:\n\t"
    "xor %eax, %eax\n\t"
    "xor %edx, %edx\n\t"
    "xor %r8d, %r8d\n\t"
    "xor %r9d, %r9d\n\t"
    "mov $1, %r10d\n"
    "1:\n\t"
    ".rept 4\n\t"
    "add %r10, %rax\n\t"
    "add %r10, %rdx\n\t"
    "add %r10, %r8\n\t"
    "add %r10, %r9\n\t"
    ".endr\n\t"
    "dec %rcx\n\t"
    "jnz 1b\n\t"
    "add %rdx, %rax\n\t"
    "add %r8, %rax\n\t"
    "add %r9, %rax\n\t"
    "ret\n"
    ".macro corobench_forward name, links\n"
    ".p2align 6\n"
    ".globl \\name\n"
    "\\name:\n\t"
    "xor %eax, %eax\n\t"
    "mov $1, %r8d\n"
    "1:\n\t"
    ".rept \\links\n\t"
    "mov %rax, (%rdx)\n\t"
    "mov (%rdx), %rax\n\t"
    "add %r8, %rax\n\t"
    ".endr\n\t"
    "dec %rcx\n\t"
    "jnz 1b\n\t"
    "ret\n"
    ".endm\n"
    "corobench_forward probe_forward, 16\n"
    "corobench_forward probe_forward_short, 8\n");
