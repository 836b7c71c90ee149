// The x86-64 jump-buffer save and restore: what they do, static_runtime/jump_buffer.h; the
// buffer's words, switch/jump_buffer_layout.h.
#include "static_runtime/jump_buffer.h"

#include "static_runtime/platform_name.h"

COROBENCH_PLATFORM_NAME(_setjmp, runtime_setjmp)
COROBENCH_PLATFORM_NAME(longjmp, runtime_longjmp)

// runtime_setjmp(buffer, frame):
//   48 89 11                    mov %rdx, (%rcx)            the frame word
//   48 89 59 08                 mov %rbx, 8(%rcx)
//   48 8D 44 24 08              lea 8(%rsp), %rax           the caller's, once this returns
//   48 89 41 10                 mov %rax, 16(%rcx)
//   48 89 69 18                 mov %rbp, 24(%rcx)
//   48 89 71 20                 mov %rsi, 32(%rcx)
//   48 89 79 28                 mov %rdi, 40(%rcx)
//   4C 89 61 30                 mov %r12, 48(%rcx)
//   4C 89 69 38                 mov %r13, 56(%rcx)
//   4C 89 71 40                 mov %r14, 64(%rcx)
//   4C 89 79 48                 mov %r15, 72(%rcx)
//   48 8B 04 24                 mov (%rsp), %rax
//   48 89 41 50                 mov %rax, 80(%rcx)          the resume address
//   0F AE 59 58                 stmxcsr 88(%rcx)
//   D9 79 5C                    fnstcw 92(%rcx)
//   66 0F 7F 71 60              movdqa %xmm6, 96(%rcx)
//   66 0F 7F 79 70              movdqa %xmm7, 112(%rcx)
//   66 44 0F 7F 81 80 00 00 00  movdqa %xmm8, 128(%rcx)
//   66 44 0F 7F 89 90 00 00 00  movdqa %xmm9, 144(%rcx)
//   66 44 0F 7F 91 A0 00 00 00  movdqa %xmm10, 160(%rcx)
//   66 44 0F 7F 99 B0 00 00 00  movdqa %xmm11, 176(%rcx)
//   66 44 0F 7F A1 C0 00 00 00  movdqa %xmm12, 192(%rcx)
//   66 44 0F 7F A9 D0 00 00 00  movdqa %xmm13, 208(%rcx)
//   66 44 0F 7F B1 E0 00 00 00  movdqa %xmm14, 224(%rcx)
//   66 44 0F 7F B9 F0 00 00 00  movdqa %xmm15, 240(%rcx)
//   31 C0                       xor %eax, %eax
//   C3                          ret
// 144 bytes, checked against the built program by the binary check.
//
// runtime_longjmp(buffer, value):
//   89 D0                       mov %edx, %eax              the value
//   83 F8 01                    cmp $1, %eax                borrows for 0 alone
//   83 D0 00                    adc $0, %eax                so 0 comes back as 1
//   48 8B 59 08                 mov 8(%rcx), %rbx
//   48 8B 61 10                 mov 16(%rcx), %rsp
//   48 8B 69 18                 mov 24(%rcx), %rbp
//   48 8B 71 20                 mov 32(%rcx), %rsi
//   48 8B 79 28                 mov 40(%rcx), %rdi
//   4C 8B 61 30                 mov 48(%rcx), %r12
//   4C 8B 69 38                 mov 56(%rcx), %r13
//   4C 8B 71 40                 mov 64(%rcx), %r14
//   4C 8B 79 48                 mov 72(%rcx), %r15
//   0F AE 51 58                 ldmxcsr 88(%rcx)
//   D9 69 5C                    fldcw 92(%rcx)
//   66 0F 6F 71 60              movdqa 96(%rcx), %xmm6
//   66 0F 6F 79 70              movdqa 112(%rcx), %xmm7
//   66 44 0F 6F 81 80 00 00 00  movdqa 128(%rcx), %xmm8
//   66 44 0F 6F 89 90 00 00 00  movdqa 144(%rcx), %xmm9
//   66 44 0F 6F 91 A0 00 00 00  movdqa 160(%rcx), %xmm10
//   66 44 0F 6F 99 B0 00 00 00  movdqa 176(%rcx), %xmm11
//   66 44 0F 6F A1 C0 00 00 00  movdqa 192(%rcx), %xmm12
//   66 44 0F 6F A9 D0 00 00 00  movdqa 208(%rcx), %xmm13
//   66 44 0F 6F B1 E0 00 00 00  movdqa 224(%rcx), %xmm14
//   66 44 0F 6F B9 F0 00 00 00  movdqa 240(%rcx), %xmm15
//   FF 61 50                    jmp *80(%rcx)               to the resume address
// 136 bytes, checked against the built program by the binary check.
__asm__(
    ".section .text,\"xr\",one_only,runtime_setjmp\n"
    ".p2align 6\n"
    ".globl runtime_setjmp\n"
    "runtime_setjmp:\n\t"
    "mov %rdx, (%rcx)\n\t"
    "mov %rbx, 8(%rcx)\n\t"
    "lea 8(%rsp), %rax\n\t"
    "mov %rax, 16(%rcx)\n\t"
    "mov %rbp, 24(%rcx)\n\t"
    "mov %rsi, 32(%rcx)\n\t"
    "mov %rdi, 40(%rcx)\n\t"
    "mov %r12, 48(%rcx)\n\t"
    "mov %r13, 56(%rcx)\n\t"
    "mov %r14, 64(%rcx)\n\t"
    "mov %r15, 72(%rcx)\n\t"
    "mov (%rsp), %rax\n\t"
    "mov %rax, 80(%rcx)\n\t"
    "stmxcsr 88(%rcx)\n\t"
    "fnstcw 92(%rcx)\n\t"
    "movdqa %xmm6, 96(%rcx)\n\t"
    "movdqa %xmm7, 112(%rcx)\n\t"
    "movdqa %xmm8, 128(%rcx)\n\t"
    "movdqa %xmm9, 144(%rcx)\n\t"
    "movdqa %xmm10, 160(%rcx)\n\t"
    "movdqa %xmm11, 176(%rcx)\n\t"
    "movdqa %xmm12, 192(%rcx)\n\t"
    "movdqa %xmm13, 208(%rcx)\n\t"
    "movdqa %xmm14, 224(%rcx)\n\t"
    "movdqa %xmm15, 240(%rcx)\n\t"
    "xor %eax, %eax\n\t"
    "ret\n"
    ".section .text,\"xr\",one_only,runtime_longjmp\n"
    ".p2align 6\n"
    ".globl runtime_longjmp\n"
    "runtime_longjmp:\n\t"
    "mov %edx, %eax\n\t"
    "cmp $1, %eax\n\t"
    "adc $0, %eax\n\t"
    "mov 8(%rcx), %rbx\n\t"
    "mov 16(%rcx), %rsp\n\t"
    "mov 24(%rcx), %rbp\n\t"
    "mov 32(%rcx), %rsi\n\t"
    "mov 40(%rcx), %rdi\n\t"
    "mov 48(%rcx), %r12\n\t"
    "mov 56(%rcx), %r13\n\t"
    "mov 64(%rcx), %r14\n\t"
    "mov 72(%rcx), %r15\n\t"
    "ldmxcsr 88(%rcx)\n\t"
    "fldcw 92(%rcx)\n\t"
    "movdqa 96(%rcx), %xmm6\n\t"
    "movdqa 112(%rcx), %xmm7\n\t"
    "movdqa 128(%rcx), %xmm8\n\t"
    "movdqa 144(%rcx), %xmm9\n\t"
    "movdqa 160(%rcx), %xmm10\n\t"
    "movdqa 176(%rcx), %xmm11\n\t"
    "movdqa 192(%rcx), %xmm12\n\t"
    "movdqa 208(%rcx), %xmm13\n\t"
    "movdqa 224(%rcx), %xmm14\n\t"
    "movdqa 240(%rcx), %xmm15\n\t"
    "jmp *80(%rcx)\n");
