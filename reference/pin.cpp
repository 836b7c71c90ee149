// Where the hot code begins: COROBENCH_PIN_PAD bytes past a page boundary, and the hot data: on a
// page boundary. Every function and datum of the core, the static runtime and the floors has a
// section of its own, placed after these, so that the rows' and floors' code and records start
// at the same page offset in every build whatever came before them, and a report can step the
// code's offset within a line by linking the program with another pad (config/placements.json
// names them, CMakeLists.txt builds a program for each). The
// data has no pad: records aligned to a page or a line among it would take it up; a run moves its
// input and its stack instead (reference/rounds.h).
//
// The two linkers order sections differently. lld-link keeps the plain ".text" and ".data" of
// its objects in the order it is given them, this one first (CMakeLists.txt), from the start of
// their sections, which are on a page; only the static runtime's few hot entries come before it
// in the code (static_runtime/hot_*.order), so it begins a page of its own. GNU ld puts the
// plain ones of every object first and then the sections of single functions and data, named
// ".text$<name>", sorted by name: there the page boundary and the pad are sections sorting before
// any name a compiler gives ("$0"), and two of them, since the assembler rounds a section's size
// up to its alignment.
#ifndef COROBENCH_PIN_PAD
#error "the pad before the hot code is the build's to give"
#endif

#define COROBENCH_TEXT(x) #x
#define COROBENCH_BYTES(x) COROBENCH_TEXT(x)

#if defined(_MSC_VER)
__asm__(".text\n\t"
        ".p2align 12\n\t"
        ".skip " COROBENCH_BYTES(COROBENCH_PIN_PAD) ", 0xcc\n");
#else
__asm__(".section .text$0pin,\"xr\"\n\t"
        ".p2align 12\n\t"
        ".section .text$0pin_pad,\"xr\"\n\t"
        ".p2align 4\n\t"
        ".skip " COROBENCH_BYTES(COROBENCH_PIN_PAD) ", 0xcc\n\t"
        ".section .data$0pin,\"dw\"\n\t"
        ".p2align 12\n\t"
        ".section .bss$0pin,\"bw\"\n\t"
        ".p2align 12\n\t"
        ".text\n");
#endif
