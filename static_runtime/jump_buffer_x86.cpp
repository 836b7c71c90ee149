// The x86 jump-buffer save and restore: what they do, static_runtime/jump_buffer.h; the
// buffer's words, switch/jump_buffer_layout.h.
#include "static_runtime/jump_buffer.h"

#include "static_runtime/platform_name.h"

COROBENCH_PLATFORM_NAME(_setjmp3, runtime_setjmp3)
COROBENCH_PLATFORM_NAME(longjmp, runtime_longjmp)

// runtime_setjmp3(buffer, count, ...), every word of the buffer:
//   8B 54 24 04           mov 4(%esp), %edx           the buffer
//   89 2A                 mov %ebp, (%edx)
//   89 5A 04              mov %ebx, 4(%edx)
//   89 7A 08              mov %edi, 8(%edx)
//   89 72 0C              mov %esi, 12(%edx)
//   89 62 10              mov %esp, 16(%edx)          pointing at the return address
//   8B 04 24              mov (%esp), %eax
//   89 42 14              mov %eax, 20(%edx)          the resume address
//   64 A1 00 00 00 00     mov %fs:0, %eax
//   89 42 18              mov %eax, 24(%edx)          the exception registration
//   C7 42 1C FF FF FF FF  movl $-1, 28(%edx)          no try level
//   C7 42 20 30 32 43 56  movl $0x56433230, 32(%edx)  the marker, "VC20"
//   31 C0                 xor %eax, %eax              also the direct path's result
//   89 42 24              mov %eax, 36(%edx)          no unwind routine
//   89 42 28              mov %eax, 40(%edx)          and no unwind data
//   89 42 2C              mov %eax, 44(%edx)
//   89 42 30              mov %eax, 48(%edx)
//   89 42 34              mov %eax, 52(%edx)
//   89 42 38              mov %eax, 56(%edx)
//   89 42 3C              mov %eax, 60(%edx)
//   C3                    ret
// 71 bytes, checked against the built program by the binary check.
//
// runtime_longjmp(buffer, value):
//   8B 54 24 04           mov 4(%esp), %edx           the buffer
//   8B 44 24 08           mov 8(%esp), %eax           the value
//   83 F8 01              cmp $1, %eax                borrows for 0 alone
//   83 D0 00              adc $0, %eax                so 0 comes back as 1
//   8B 4A 18              mov 24(%edx), %ecx
//   64 89 0D 00 00 00 00  mov %ecx, %fs:0             the registration as at the save
//   8B 2A                 mov (%edx), %ebp
//   8B 5A 04              mov 4(%edx), %ebx
//   8B 7A 08              mov 8(%edx), %edi
//   8B 72 0C              mov 12(%edx), %esi
//   8B 62 10              mov 16(%edx), %esp
//   83 C4 04              add $4, %esp                above the save's return address
//   FF 62 14              jmp *20(%edx)               to the resume address
// 44 bytes, checked against the built program by the binary check.
__asm__(
    ".section .text,\"xr\",one_only,_runtime_setjmp3\n"
    ".p2align 6\n"
    ".globl _runtime_setjmp3\n"
    "_runtime_setjmp3:\n\t"
    "mov 4(%esp), %edx\n\t"
    "mov %ebp, (%edx)\n\t"
    "mov %ebx, 4(%edx)\n\t"
    "mov %edi, 8(%edx)\n\t"
    "mov %esi, 12(%edx)\n\t"
    "mov %esp, 16(%edx)\n\t"
    "mov (%esp), %eax\n\t"
    "mov %eax, 20(%edx)\n\t"
    "mov %fs:0, %eax\n\t"
    "mov %eax, 24(%edx)\n\t"
    "movl $-1, 28(%edx)\n\t"
    "movl $0x56433230, 32(%edx)\n\t"
    "xor %eax, %eax\n\t"
    "mov %eax, 36(%edx)\n\t"
    "mov %eax, 40(%edx)\n\t"
    "mov %eax, 44(%edx)\n\t"
    "mov %eax, 48(%edx)\n\t"
    "mov %eax, 52(%edx)\n\t"
    "mov %eax, 56(%edx)\n\t"
    "mov %eax, 60(%edx)\n\t"
    "ret\n"
    ".section .text,\"xr\",one_only,_runtime_longjmp\n"
    ".p2align 6\n"
    ".globl _runtime_longjmp\n"
    "_runtime_longjmp:\n\t"
    "mov 4(%esp), %edx\n\t"
    "mov 8(%esp), %eax\n\t"
    "cmp $1, %eax\n\t"
    "adc $0, %eax\n\t"
    "mov 24(%edx), %ecx\n\t"
    "mov %ecx, %fs:0\n\t"
    "mov (%edx), %ebp\n\t"
    "mov 4(%edx), %ebx\n\t"
    "mov 8(%edx), %edi\n\t"
    "mov 12(%edx), %esi\n\t"
    "mov 16(%edx), %esp\n\t"
    "add $4, %esp\n\t"
    "jmp *20(%edx)\n");
