// The context switch of a general-purpose coroutine library on Windows: besides the callee-saved
// registers it carries each side's MXCSR and x87 control word and the thread information block's
// stack fields and fiber-data slot (on x86 also the head of the exception-handler chain), so that
// the runtime and the exception dispatcher, which check frames against the stack limits, see the
// stack that is running.
//
// library_switch saves the running side's state on its own stack, in the order of
// LibrarySwitchFrame (lowest address first), stores the stack pointer through from_sp, takes
// to_sp as the stack pointer and restores the same state from there, then returns on that side.
// to_sp is what an earlier library_switch stored, or what prepare_library_stack returned.
//
// On x86-64 the exception list word (gs:[0]) is not carried: Windows leaves it unused, and so does
// a library. Wine keeps handler frames of its own there and hands an exception raised on a stack
// above them to those frames; a coroutine that dispatches exceptions under Wine hides them
// meanwhile (tests/library_switch_test.cpp shows how).
//
// The sequences are top-level assembly (library_switch_x64.cpp, library_switch_x86.cpp), built
// by GCC and clang only.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" void library_switch(void** from_sp, void* to_sp);

typedef void (*LibraryEntry)(void* argument);

// Lays out on the block [base, base + size) the frame that the first library_switch to the
// returned stack pointer restores: it calls entry(argument) as a call would (x86-64: the stack
// pointer 8 bytes past a 16-byte boundary, 32 bytes of shadow space above the return address;
// x86: the argument on the stack and the stack pointer 16-byte aligned at the call, which GCC
// counts on for its aligned locals where clang realigns and needs 4), with the stack fields of the block (stack base its end, stack limit and
// deallocation stack its start), the running thread's fiber data, no exception handler (x86) and
// the MXCSR and x87 control word of the caller of this function. If entry returns, the process
// aborts. The block needs at least kLibraryStackMinimum bytes.
void* prepare_library_stack(void* base, std::size_t size, LibraryEntry entry, void* argument);

// The frame a suspended side leaves at its saved stack pointer. The start sequence on a prepared
// stack takes the entry from the saved rbx/ebx and its argument from the saved rsi/esi.
#if defined(__x86_64__)
struct LibrarySwitchFrame {
  unsigned char xmm[10][16];  // xmm6 to xmm15, moved with aligned moves
  std::uint32_t mxcsr;
  std::uint16_t x87_control;
  std::uint16_t unused;
  void* fiber_data;          // gs:[0x20]
  void* deallocation_stack;  // gs:[0x1478]
  void* stack_limit;         // gs:[0x10]
  void* stack_base;          // gs:[0x08]
  void* r15;
  void* r14;
  void* r13;
  void* r12;
  void* rsi;
  void* rdi;
  void* rbx;
  void* rbp;
  void* return_address;
};
static_assert(offsetof(LibrarySwitchFrame, mxcsr) == 160, "stmxcsr 160(%rsp)");
static_assert(offsetof(LibrarySwitchFrame, x87_control) == 164, "fnstcw 164(%rsp)");
static_assert(offsetof(LibrarySwitchFrame, fiber_data) == 168, "the last push");
static_assert(offsetof(LibrarySwitchFrame, stack_base) == 192, "the first TIB push");
static_assert(offsetof(LibrarySwitchFrame, r15) == 200, "");
static_assert(offsetof(LibrarySwitchFrame, rbp) == 256, "the first push");
static_assert(offsetof(LibrarySwitchFrame, return_address) == 264, "");
static_assert(sizeof(LibrarySwitchFrame) == 272, "");
#elif defined(__i386__)
struct LibrarySwitchFrame {
  std::uint32_t mxcsr;
  std::uint16_t x87_control;
  std::uint16_t unused;
  void* fiber_data;          // fs:[0x10]
  void* deallocation_stack;  // fs:[0xE0C]
  void* stack_limit;         // fs:[0x08]
  void* stack_base;          // fs:[0x04]
  void* exception_list;      // fs:[0x00], the head of the handler chain
  void* esi;
  void* edi;
  void* ebx;
  void* ebp;
  void* return_address;
};
static_assert(offsetof(LibrarySwitchFrame, x87_control) == 4, "fnstcw 4(%esp)");
static_assert(offsetof(LibrarySwitchFrame, fiber_data) == 8, "the last push");
static_assert(offsetof(LibrarySwitchFrame, exception_list) == 24, "the first TIB push");
static_assert(offsetof(LibrarySwitchFrame, esi) == 28, "");
static_assert(offsetof(LibrarySwitchFrame, ebp) == 40, "the first push");
static_assert(offsetof(LibrarySwitchFrame, return_address) == 44, "");
static_assert(sizeof(LibrarySwitchFrame) == 48, "");
#endif

// What prepare_library_stack lays out above the frame, up to the block's end rounded down to 16
// bytes: x86-64 the entry's shadow space, a null return address that ends a walk of the frames
// and 8 bytes that keep the frame's end on 16; x86 a null word above the entry's argument (which
// takes the frame's return-address slot) and 8 bytes that put that slot on 16.
constexpr std::size_t kLibraryStartArea = sizeof(void*) == 8 ? 48 : 12;
// The frame and the start area, and up to 15 bytes lost to rounding the end down.
constexpr std::size_t kLibraryStackMinimum = sizeof(LibrarySwitchFrame) + kLibraryStartArea + 15;

// The end-of-chain marker that an x86 exception-handler chain ends with.
constexpr std::uintptr_t kEndOfHandlerChain = 0xFFFFFFFF;
