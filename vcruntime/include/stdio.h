// Wine's <stdio.h> declares sprintf, snprintf and _snprintf after it has closed its extern "C"
// block when they are the DLL's exports rather than inline functions (_NO_CRT_STDIO_INLINE, the
// 2010 runtime's build): C++ would then look for them under decorated names no DLL has.
#pragma once

#if defined(__cplusplus) && defined(_NO_CRT_STDIO_INLINE)
extern "C" {
#include_next <stdio.h>
}
#else
#include_next <stdio.h>
#endif
