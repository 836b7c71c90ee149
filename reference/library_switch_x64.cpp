// The library switch and its start sequence for x86-64 (GNU assembler syntax, AT&T operand order).
// The encodings the byte counts rest on are checked by tests/library_switch_test.cpp.
#if defined(__x86_64__)

// library_switch(rcx = from_sp, rdx = to_sp), 265 bytes. Entered by a call, so rsp % 16 == 8:
// the 12 pushes keep it there and the 168 bytes below them put the XMM area on 16 for movaps.
//   offset  encoding                      instruction
//   0x00    55                            push %rbp            the Windows callee-saved
//   0x01    53                            push %rbx            general registers
//   0x02    57                            push %rdi
//   0x03    56                            push %rsi
//   0x04    41 54                         push %r12
//   0x06    41 55                         push %r13
//   0x08    41 56                         push %r14
//   0x0A    41 57                         push %r15
//   0x0C    65 FF 34 25 08 00 00 00       pushq %gs:0x08       stack base
//   0x14    65 FF 34 25 10 00 00 00       pushq %gs:0x10       stack limit
//   0x1C    65 FF 34 25 78 14 00 00       pushq %gs:0x1478     deallocation stack
//   0x24    65 FF 34 25 20 00 00 00       pushq %gs:0x20       fiber data
//   0x2C    48 81 EC A8 00 00 00          sub $168, %rsp
//   0x33    D9 BC 24 A4 00 00 00          fnstcw 164(%rsp)
//   0x3A    0F AE 9C 24 A0 00 00 00       stmxcsr 160(%rsp)
//   0x42    0F 29 34 24                   movaps %xmm6, (%rsp)
//   0x46    0F 29 7C 24 10                movaps %xmm7, 16(%rsp)
//   0x4B    44 0F 29 44 24 20             movaps %xmm8, 32(%rsp)
//   0x51    44 0F 29 4C 24 30             movaps %xmm9, 48(%rsp)
//   0x57    44 0F 29 54 24 40             movaps %xmm10, 64(%rsp)
//   0x5D    44 0F 29 5C 24 50             movaps %xmm11, 80(%rsp)
//   0x63    44 0F 29 64 24 60             movaps %xmm12, 96(%rsp)
//   0x69    44 0F 29 6C 24 70             movaps %xmm13, 112(%rsp)
//   0x6F    44 0F 29 B4 24 80 00 00 00    movaps %xmm14, 128(%rsp)
//   0x78    44 0F 29 BC 24 90 00 00 00    movaps %xmm15, 144(%rsp)
//   0x81    48 89 21                      mov %rsp, (%rcx)     this side is saved
//   0x84    48 89 D4                      mov %rdx, %rsp       the other side's stack
//   0x87    0F 28 34 24                   movaps (%rsp), %xmm6
//   0x8B    0F 28 7C 24 10                movaps 16(%rsp), %xmm7
//   0x90    44 0F 28 44 24 20             movaps 32(%rsp), %xmm8
//   0x96    44 0F 28 4C 24 30             movaps 48(%rsp), %xmm9
//   0x9C    44 0F 28 54 24 40             movaps 64(%rsp), %xmm10
//   0xA2    44 0F 28 5C 24 50             movaps 80(%rsp), %xmm11
//   0xA8    44 0F 28 64 24 60             movaps 96(%rsp), %xmm12
//   0xAE    44 0F 28 6C 24 70             movaps 112(%rsp), %xmm13
//   0xB4    44 0F 28 B4 24 80 00 00 00    movaps 128(%rsp), %xmm14
//   0xBD    44 0F 28 BC 24 90 00 00 00    movaps 144(%rsp), %xmm15
//   0xC6    0F AE 94 24 A0 00 00 00       ldmxcsr 160(%rsp)
//   0xCE    D9 AC 24 A4 00 00 00          fldcw 164(%rsp)
//   0xD5    48 81 C4 A8 00 00 00          add $168, %rsp
//   0xDC    65 8F 04 25 20 00 00 00       popq %gs:0x20
//   0xE4    65 8F 04 25 78 14 00 00       popq %gs:0x1478
//   0xEC    65 8F 04 25 10 00 00 00       popq %gs:0x10
//   0xF4    65 8F 04 25 08 00 00 00       popq %gs:0x08
//   0xFC    41 5F                         pop %r15
//   0xFE    41 5E                         pop %r14
//   0x100   41 5D                         pop %r13
//   0x102   41 5C                         pop %r12
//   0x104   5E                            pop %rsi
//   0x105   5F                            pop %rdi
//   0x106   5B                            pop %rbx
//   0x107   5D                            pop %rbp
//   0x108   C3                            ret                  on the other side
//
// library_switch_start, 10 bytes: a prepared frame returns here with rsp on 16 and the entry's
// shadow space above it, rbx = entry, rsi = argument. Its unwind data says that 32 bytes lie
// between rsp and its return address, the null word prepare_library_stack puts above the
// shadow space, so that a walk of the frames ends there rather than in the shadow space.
//   0x00    48 89 F1                      mov %rsi, %rcx       the argument
//   0x03    FF D3                         call *%rbx           the entry, at rsp % 16 == 8
//   0x05    E8 xx xx xx xx                call library_switch_entry_returned
__asm__(
    ".text\n"
    ".globl library_switch\n"
    ".def library_switch; .scl 2; .type 32; .endef\n"
    "library_switch:\n\t"
    "push %rbp\n\tpush %rbx\n\tpush %rdi\n\tpush %rsi\n\t"
    "push %r12\n\tpush %r13\n\tpush %r14\n\tpush %r15\n\t"
    "pushq %gs:0x08\n\tpushq %gs:0x10\n\tpushq %gs:0x1478\n\tpushq %gs:0x20\n\t"
    "sub $168, %rsp\n\t"
    "fnstcw 164(%rsp)\n\t"
    "stmxcsr 160(%rsp)\n\t"
    "movaps %xmm6, (%rsp)\n\tmovaps %xmm7, 16(%rsp)\n\t"
    "movaps %xmm8, 32(%rsp)\n\tmovaps %xmm9, 48(%rsp)\n\t"
    "movaps %xmm10, 64(%rsp)\n\tmovaps %xmm11, 80(%rsp)\n\t"
    "movaps %xmm12, 96(%rsp)\n\tmovaps %xmm13, 112(%rsp)\n\t"
    "movaps %xmm14, 128(%rsp)\n\tmovaps %xmm15, 144(%rsp)\n\t"
    "mov %rsp, (%rcx)\n\t"
    "mov %rdx, %rsp\n\t"
    "movaps (%rsp), %xmm6\n\tmovaps 16(%rsp), %xmm7\n\t"
    "movaps 32(%rsp), %xmm8\n\tmovaps 48(%rsp), %xmm9\n\t"
    "movaps 64(%rsp), %xmm10\n\tmovaps 80(%rsp), %xmm11\n\t"
    "movaps 96(%rsp), %xmm12\n\tmovaps 112(%rsp), %xmm13\n\t"
    "movaps 128(%rsp), %xmm14\n\tmovaps 144(%rsp), %xmm15\n\t"
    "ldmxcsr 160(%rsp)\n\t"
    "fldcw 164(%rsp)\n\t"
    "add $168, %rsp\n\t"
    "popq %gs:0x20\n\tpopq %gs:0x1478\n\tpopq %gs:0x10\n\tpopq %gs:0x08\n\t"
    "pop %r15\n\tpop %r14\n\tpop %r13\n\tpop %r12\n\t"
    "pop %rsi\n\tpop %rdi\n\tpop %rbx\n\tpop %rbp\n\t"
    "ret\n"
    ".globl library_switch_end\n"
    "library_switch_end:\n"
    ".globl library_switch_start\n"
    ".def library_switch_start; .scl 2; .type 32; .endef\n"
    ".seh_proc library_switch_start\n"
    "library_switch_start:\n\t"
    ".seh_stackalloc 32\n\t"
    ".seh_endprologue\n\t"
    "mov %rsi, %rcx\n\t"
    "call *%rbx\n\t"
    "call library_switch_entry_returned\n"
    ".globl library_switch_start_end\n"
    "library_switch_start_end:\n\t"
    ".seh_endproc\n");

#endif
