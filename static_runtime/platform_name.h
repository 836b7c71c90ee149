// The runtime's functions carry names of their own (runtime_memcpy, runtime_longjmp, ...), so
// that their tests can run beside another runtime's functions of the platform's names. In a
// Microsoft-mode program the platform's name is bound to the function of its own with the
// linker's alternate name, which resolves calls to it directly, with no forwarding in between.
#pragma once

#define COROBENCH_NAME_TEXT(name) COROBENCH_NAME_TEXT_(name)
#define COROBENCH_NAME_TEXT_(name) #name

#if defined(_MSC_VER)
// The decorated names: a C function's name has a leading underscore on x86, none on x86-64.
#define COROBENCH_PLATFORM_NAME(platform, own)                                     \
  __pragma(comment(linker, "/alternatename:" COROBENCH_NAME_TEXT(__USER_LABEL_PREFIX__) \
                   #platform "=" COROBENCH_NAME_TEXT(__USER_LABEL_PREFIX__) #own))
#else
#define COROBENCH_PLATFORM_NAME(platform, own)
#endif
