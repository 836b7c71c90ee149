// The calls through which the coroutines acquire what they keep for good: a heap stack block, a
// fiber, the thread's conversion into a fiber. They go through this table so that a test can
// make each of them fail; the program never changes it.
#pragma once

#include <cstddef>

#include "mechanisms/windows_api.h"

struct SystemCalls {
  void* (*allocate)(std::size_t size);
  LPVOID(WINAPI* create_fiber)(SIZE_T stack_size, LPFIBER_START_ROUTINE start, LPVOID parameter);
  LPVOID(WINAPI* convert_thread_to_fiber)(LPVOID parameter);
  // Gives back what allocate gave; last, so that the rows' code reads the others where it did.
  void (*release)(void* block);
};

extern SystemCalls system_calls;
