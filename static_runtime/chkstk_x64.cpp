// The stack probe that the compiler calls before it sets up a frame larger than a page (the
// coroutines' 64 KiB gaps): rax holds the frame's size. The thread block keeps the stack's limit
// (gs:0x10), the lowest committed address, which the system lowers as each guard page below it is
// touched. Whatever of the frame lies at or above the limit is committed already and is not
// read; below it, the probe reads one word in every page from the limit down to the frame's
// lowest page, in order, so that each read lands on the guard page just below the committed
// stack. So a frame within the committed stack costs a comparison, however large. A frame below
// address 0 is taken down to page 0, which faults: a stack overflow, not a wrapped stack pointer.
// It keeps every register (r10 and r11, which it uses, on the stack, with an unwind entry that
// says so, so that an unwind through it finds its caller); the caller moves its stack pointer
// itself. A Microsoft build links this from its static runtime; the system DLLs export none.
//
// It assumes, as the platform's does, that the stack pointer lies in the thread's stack: on a
// stack of the program's own above that stack (the separate-stack coroutine's heap block) it
// reads nothing, and no function that runs there has a frame of a page.
//
//   41 52                       push %r10
//   41 53                       push %r11                   the prologue: 4 bytes
//   45 31 DB                    xor %r11d, %r11d
//   4C 8D 54 24 18              lea 0x18(%rsp), %r10        the caller's stack pointer
//   49 29 C2                    sub %rax, %r10              the frame's lowest byte
//   4D 0F 42 D3                 cmovb %r11, %r10            or 0, below address 0
//   65 4C 8B 1C 25 10 00 00 00  mov %gs:0x10, %r11          the stack's limit
//   4D 39 DA                    cmp %r11, %r10
//   73 16                       jae 2f                      the frame is committed already
//   49 81 E2 00 F0 FF FF        and $-0x1000, %r10          its lowest page
// 1:
//   49 81 EB 00 10 00 00        sub $0x1000, %r11
//   4D 85 1B                    test %r11, (%r11)           the read that commits the page
//   4D 39 D3                    cmp %r10, %r11
//   77 F1                       ja 1b
// 2:
//   41 5B                       pop %r11
//   41 5A                       pop %r10
//   C3                          ret
// 60 bytes, checked against the built program by the binary check, which also checks the
// unwind entry.
__asm__(
    ".text\n"
    ".globl __chkstk\n"
    ".seh_proc __chkstk\n"
    "__chkstk:\n\t"
    "push %r10\n\t"
    ".seh_pushreg %r10\n\t"
    "push %r11\n\t"
    ".seh_pushreg %r11\n\t"
    ".seh_endprologue\n\t"
    "xor %r11d, %r11d\n\t"
    "lea 0x18(%rsp), %r10\n\t"
    "sub %rax, %r10\n\t"
    "cmovb %r11, %r10\n\t"
    "mov %gs:0x10, %r11\n\t"
    "cmp %r11, %r10\n\t"
    "jae 2f\n\t"
    "and $-0x1000, %r10\n"
    "1:\n\t"
    "sub $0x1000, %r11\n\t"
    "test %r11, (%r11)\n\t"
    "cmp %r10, %r11\n\t"
    "ja 1b\n"
    "2:\n\t"
    "pop %r11\n\t"
    "pop %r10\n\t"
    "ret\n"
    ".seh_endproc\n");
