// <windows.h> and the intrinsics, for the code that calls the system or reads the thread
// information block. GCC 12 takes mingw-w64's segment-register reads (NtCurrentTeb, the
// __readgsqword family) for reads of a zero-length array and warns wherever they are compiled.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#endif
#include <intrin.h>
// The system calls alone: the COM headers that the rest brings in define their interface ids in
// every translation unit when the compiler runs without Microsoft's compatibility quirks.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
