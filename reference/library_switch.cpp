#include "reference/library_switch.h"

#include <cstdlib>
#include <cstring>

#include "mechanisms/fiber.h"

// The start sequence (library_switch_x64.cpp, library_switch_x86.cpp): the prepared frame
// returns into it.
extern "C" void library_switch_start();

// Where the start sequence goes when the entry returns: there is no caller to return to.
extern "C" [[noreturn]] void library_switch_entry_returned() { std::abort(); }

void* prepare_library_stack(void* base, std::size_t size, LibraryEntry entry, void* argument) {
  std::uintptr_t bottom = reinterpret_cast<std::uintptr_t>(base);
  std::uintptr_t end = (bottom + size) & ~std::uintptr_t{15};
  LibrarySwitchFrame* frame =
      reinterpret_cast<LibrarySwitchFrame*>(end - kLibraryStartArea - sizeof(LibrarySwitchFrame));
  std::memset(frame, 0, end - reinterpret_cast<std::uintptr_t>(frame));

  // The new side starts in the caller's floating-point modes, and with the thread's fiber: the
  // switch does not make a fiber, it only moves the stack the fiber runs on.
#if !defined(__x86_64__)
  frame->exception_list = reinterpret_cast<void*>(kEndOfHandlerChain);
#endif
  __asm__ volatile("stmxcsr %0\n\tfnstcw %1" : "=m"(frame->mxcsr), "=m"(frame->x87_control));
  frame->fiber_data = current_fiber();
  frame->stack_base = reinterpret_cast<void*>(bottom + size);
  frame->stack_limit = base;
  frame->deallocation_stack = base;

#if defined(__x86_64__)
  frame->rbx = reinterpret_cast<void*>(entry);
  frame->rsi = argument;
#else
  frame->ebx = reinterpret_cast<void*>(entry);
  frame->esi = argument;
#endif
  frame->return_address = reinterpret_cast<void*>(library_switch_start);
  return frame;
}
