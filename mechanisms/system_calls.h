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
};

extern SystemCalls system_calls;
