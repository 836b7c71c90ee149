// Where a program's stack, heap, large and VirtualAlloc blocks, static data and code lie under Wine: built
// with x86_64-w64-mingw32-g++-posix -O2 -static (and i686-w64-mingw32-g++-posix) and run four
// (three) times with scripts/wine-run; addresses.txt holds what the runs printed.
#include <cstdio>
#include <cstdlib>
#include <windows.h>
static char bss_thing[100];
int main(){ int local; void* h=malloc(100); void* big=malloc(1<<21); void* va=VirtualAlloc(0,1<<20,MEM_COMMIT,PAGE_READWRITE);
 printf("stack %p heap %p big %p virtualalloc %p bss %p code %p\n",(void*)&local,h,big,va,(void*)bss_thing,(void*)&main); }
