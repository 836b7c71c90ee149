// The library switch and its start sequence for 32-bit x86 (GNU assembler syntax, AT&T operand
// order). cdecl symbols carry a leading underscore on this target. The encodings the byte counts
// rest on are checked by tests/library_switch_test.cpp.
#if defined(__i386__)

// library_switch(from_sp, to_sp), both on the stack (cdecl), 113 bytes. The arguments are taken
// into the two scratch registers before the pushes move them.
//   offset  encoding                      instruction
//   0x00    8B 4C 24 04                   mov 4(%esp), %ecx    from_sp
//   0x04    8B 54 24 08                   mov 8(%esp), %edx    to_sp
//   0x08    55                            push %ebp            the Windows callee-saved
//   0x09    53                            push %ebx            registers
//   0x0A    57                            push %edi
//   0x0B    56                            push %esi
//   0x0C    64 FF 35 00 00 00 00          pushl %fs:0x00       head of the handler chain
//   0x13    64 FF 35 04 00 00 00          pushl %fs:0x04       stack base
//   0x1A    64 FF 35 08 00 00 00          pushl %fs:0x08       stack limit
//   0x21    64 FF 35 0C 0E 00 00          pushl %fs:0xE0C      deallocation stack
//   0x28    64 FF 35 10 00 00 00          pushl %fs:0x10       fiber data
//   0x2F    83 EC 08                      sub $8, %esp
//   0x32    D9 7C 24 04                   fnstcw 4(%esp)
//   0x36    0F AE 1C 24                   stmxcsr (%esp)
//   0x3A    89 21                         mov %esp, (%ecx)     this side is saved
//   0x3C    89 D4                         mov %edx, %esp       the other side's stack
//   0x3E    0F AE 14 24                   ldmxcsr (%esp)
//   0x42    D9 6C 24 04                   fldcw 4(%esp)
//   0x46    83 C4 08                      add $8, %esp
//   0x49    64 8F 05 10 00 00 00          popl %fs:0x10
//   0x50    64 8F 05 0C 0E 00 00          popl %fs:0xE0C
//   0x57    64 8F 05 08 00 00 00          popl %fs:0x08
//   0x5E    64 8F 05 04 00 00 00          popl %fs:0x04
//   0x65    64 8F 05 00 00 00 00          popl %fs:0x00
//   0x6C    5E                            pop %esi
//   0x6D    5F                            pop %edi
//   0x6E    5B                            pop %ebx
//   0x6F    5D                            pop %ebp
//   0x70    C3                            ret                  on the other side
//
// _library_switch_start, 8 bytes: a prepared frame returns here with esp 4 bytes past a 16-byte
// boundary, ebx = entry, esi = argument; the push puts esp on 16 for the call, as GCC expects.
//   0x00    56                            push %esi            the argument
//   0x01    FF D3                         call *%ebx           the entry
//   0x03    E8 xx xx xx xx                call _library_switch_entry_returned
__asm__(
    ".text\n"
    ".globl _library_switch\n"
    ".def _library_switch; .scl 2; .type 32; .endef\n"
    "_library_switch:\n\t"
    "mov 4(%esp), %ecx\n\t"
    "mov 8(%esp), %edx\n\t"
    "push %ebp\n\tpush %ebx\n\tpush %edi\n\tpush %esi\n\t"
    "pushl %fs:0x00\n\tpushl %fs:0x04\n\tpushl %fs:0x08\n\tpushl %fs:0xE0C\n\tpushl %fs:0x10\n\t"
    "sub $8, %esp\n\t"
    "fnstcw 4(%esp)\n\t"
    "stmxcsr (%esp)\n\t"
    "mov %esp, (%ecx)\n\t"
    "mov %edx, %esp\n\t"
    "ldmxcsr (%esp)\n\t"
    "fldcw 4(%esp)\n\t"
    "add $8, %esp\n\t"
    "popl %fs:0x10\n\tpopl %fs:0xE0C\n\tpopl %fs:0x08\n\tpopl %fs:0x04\n\tpopl %fs:0x00\n\t"
    "pop %esi\n\tpop %edi\n\tpop %ebx\n\tpop %ebp\n\t"
    "ret\n"
    ".globl _library_switch_end\n"
    "_library_switch_end:\n"
    ".globl _library_switch_start\n"
    ".def _library_switch_start; .scl 2; .type 32; .endef\n"
    "_library_switch_start:\n\t"
    "push %esi\n\t"
    "call *%ebx\n\t"
    "call _library_switch_entry_returned\n"
    ".globl _library_switch_start_end\n"
    "_library_switch_start_end:\n");

#endif
