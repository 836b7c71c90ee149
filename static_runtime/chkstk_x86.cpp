// The stack probe that the compiler calls before it sets up a frame larger than a page (the
// coroutines' 64 KiB gaps): eax holds the frame's size. It reads one word in every page from the
// caller's stack pointer down to the frame's lowest byte, in order, so that each read lands on the
// guard page just below the committed stack and the system commits the stack page by page, and
// then, as the x86 convention has it, returns with the caller's stack pointer lowered by the
// frame's size. It keeps every register but eax. A Microsoft build links this from its static
// runtime; the system DLLs export none.
//
//   51                    push %ecx
//   8D 4C 24 08           lea 8(%esp), %ecx           the caller's stack pointer
// 1:
//   3D 00 10 00 00        cmp $0x1000, %eax
//   72 0F                 jb 2f                       less than a page left
//   81 E9 00 10 00 00     sub $0x1000, %ecx
//   85 09                 test %ecx, (%ecx)           the read that commits the page
//   2D 00 10 00 00        sub $0x1000, %eax
//   EB EA                 jmp 1b
// 2:
//   29 C1                 sub %eax, %ecx
//   85 09                 test %ecx, (%ecx)           the frame's lowest byte
//   89 E0                 mov %esp, %eax
//   89 CC                 mov %ecx, %esp              the caller's frame is allocated
//   8B 08                 mov (%eax), %ecx
//   FF 70 04              push 4(%eax)                the return address, onto the new top
//   C3                    ret
// 41 bytes, checked against the built program by the binary check.
__asm__(
    ".text\n"
    ".globl __chkstk\n"
    "__chkstk:\n\t"
    "push %ecx\n\t"
    "lea 8(%esp), %ecx\n"
    "1:\n\t"
    "cmp $0x1000, %eax\n\t"
    "jb 2f\n\t"
    "sub $0x1000, %ecx\n\t"
    "test %ecx, (%ecx)\n\t"
    "sub $0x1000, %eax\n\t"
    "jmp 1b\n"
    "2:\n\t"
    "sub %eax, %ecx\n\t"
    "test %ecx, (%ecx)\n\t"
    "mov %esp, %eax\n\t"
    "mov %ecx, %esp\n\t"
    "mov (%eax), %ecx\n\t"
    "push 4(%eax)\n\t"
    "ret\n");
