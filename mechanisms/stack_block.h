// A stack descriptor: where a coroutine's stack begins and how many bytes it has.
#pragma once

#include <cstddef>

#include "config/settings.h"

struct StackBlock {
  void* base;
  std::size_t size;
};
static_assert(sizeof(StackBlock) == 2 * sizeof(void*), "");

// The size of every separate stack and fiber stack.
constexpr std::size_t kStackBlockSize =
    config::settings.processor == config::Processor::x86 ? 0x100000 : 0x200000;
