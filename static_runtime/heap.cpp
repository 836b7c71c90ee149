// malloc and free over the process heap, as the Microsoft runtime's: its blocks are aligned as
// the platform's malloc promises (8 bytes on x86, 16 on x86-64), and a request of 0 bytes
// still gets a block of its own.
#include <stdlib.h>

#include "mechanisms/windows_api.h"

extern "C" {

void* __cdecl malloc(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size ? size : 1); }

void __cdecl free(void* block) {
  if (block) HeapFree(GetProcessHeap(), 0, block);
}

}  // extern "C"
