// The stack probe that the compiler calls before it sets up a frame larger than a page (the
// coroutines' 64 KiB gaps): rax holds the frame's size. It reads one word in every page from the
// caller's stack pointer down to the frame's lowest byte, in order, so that each read lands on the
// guard page just below the committed stack and the system commits the stack page by page. It
// keeps every register; the caller moves its stack pointer itself. A Microsoft build links this
// from its static runtime; the system DLLs export none.
//
//   51                    push %rcx
//   50                    push %rax
//   48 8D 4C 24 18        lea 0x18(%rsp), %rcx        the caller's stack pointer
// 1:
//   48 3D 00 10 00 00     cmp $0x1000, %rax
//   72 12                 jb 2f                       less than a page left
//   48 81 E9 00 10 00 00  sub $0x1000, %rcx
//   48 85 09              test %rcx, (%rcx)           the read that commits the page
//   48 2D 00 10 00 00     sub $0x1000, %rax
//   EB E6                 jmp 1b
// 2:
//   48 29 C1              sub %rax, %rcx
//   48 85 09              test %rcx, (%rcx)           the frame's lowest byte
//   58                    pop %rax
//   59                    pop %rcx
//   C3                    ret
// 42 bytes, checked against the built program by the binary check.
__asm__(
    ".text\n"
    ".globl __chkstk\n"
    "__chkstk:\n\t"
    "push %rcx\n\t"
    "push %rax\n\t"
    "lea 0x18(%rsp), %rcx\n"
    "1:\n\t"
    "cmp $0x1000, %rax\n\t"
    "jb 2f\n\t"
    "sub $0x1000, %rcx\n\t"
    "test %rcx, (%rcx)\n\t"
    "sub $0x1000, %rax\n\t"
    "jmp 1b\n"
    "2:\n\t"
    "sub %rax, %rcx\n\t"
    "test %rcx, (%rcx)\n\t"
    "pop %rax\n\t"
    "pop %rcx\n\t"
    "ret\n");
