// The runtime's own printf and sprintf, by which the report is printed.
//
// With mingw-w64, libstdc++'s headers switch <stdio.h> to mingw-w64's C99 formatter, linked in
// statically, as soon as any C++ header is included, whatever the build defines. Its import
// libraries also export the runtime DLL's printf and sprintf as __ms_printf and __ms_sprintf,
// names that no header redirects; elsewhere the plain names are the runtime's.
#pragma once

#include <cstdio>

#if defined(__MINGW32__)
#define runtime_printf __ms_printf
#define runtime_sprintf __ms_sprintf
#else
#define runtime_printf std::printf
#define runtime_sprintf std::sprintf
#endif
