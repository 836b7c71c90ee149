// memcpy, memset and strcmp. The copies are the stack-copying rows' (a few dozen bytes each way
// per transfer): straight-line code for every length up to 64, with loads and stores that may
// fall on any alignment, and no call. memcpy begins a 64-byte line and is placed by the link as
// the jump-buffer entries are (static_runtime/jump_buffer.h).
#pragma once

#include <cstddef>

extern "C" {
void* runtime_memcpy(void* destination, const void* source, std::size_t length);
void* runtime_memset(void* destination, int value, std::size_t length);
int runtime_strcmp(const char* a, const char* b);
}
