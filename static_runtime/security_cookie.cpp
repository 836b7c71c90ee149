// The stack cookie that /GS, on by default, checks on the way out of every function with a
// buffer on its stack. Compiled without /GS itself: the start-up sets the cookie while functions
// of its own are active.
#include <intrin.h>
#include <stdint.h>

#include "mechanisms/windows_api.h"

// The value before the start-up sets it, as the Microsoft runtime has it; a cookie that stays at
// this value would be guessable.
#if defined(_WIN64)
constexpr uintptr_t kDefaultCookie = 0x00002B992DDFA232ull;
#else
constexpr uintptr_t kDefaultCookie = 0xBB40E64Eu;
#endif

extern "C" {

uintptr_t __security_cookie = kDefaultCookie;

// A different cookie in every process: the time, the counters and the identities of this one.
void __cdecl __security_init_cookie() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  uintptr_t cookie = now.dwLowDateTime ^ now.dwHighDateTime;
  cookie ^= GetCurrentProcessId() ^ GetCurrentThreadId();
  cookie ^= static_cast<uintptr_t>(counter.QuadPart) ^ static_cast<uintptr_t>(__rdtsc());
  cookie ^= reinterpret_cast<uintptr_t>(&cookie);
#if defined(_WIN64)
  cookie &= 0x0000FFFFFFFFFFFFull;  // as Microsoft's: the top bytes stay zero
#endif
  if (cookie == kDefaultCookie || cookie == 0) cookie = kDefaultCookie + 1;
  __security_cookie = cookie;
}

// A mismatch means the frame's buffer overran: end the process at once, as the runtime does,
// without running anything the overrun may have reached.
void __fastcall __security_check_cookie(uintptr_t cookie) {
  if (cookie != __security_cookie) __fastfail(2 /* FAST_FAIL_STACK_COOKIE_CHECK_FAILURE */);
}

}  // extern "C"
