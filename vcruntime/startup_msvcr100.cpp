// The program's entry with the 2010 runtime (msvcr100.dll), as that version's static start-up
// makes it: the security cookie, the console application's arguments, the static constructors
// (the function wrapper's record among them) before main, and the runtime's exit, which runs the
// destructors registered with atexit, after it.
//
// The runtime's entries are declared here rather than taken from its headers: those declare
// atexit as imported, and a definition of an imported function would be exported.
#include "vcruntime/startup.h"

namespace {
// What __getmainargs reads: whether to install a new handler (no).
struct StartupInfo {
  int new_mode;
};
}  // namespace

extern "C" {
typedef int(__cdecl* ExitFunction)();
__declspec(dllimport) ExitFunction __cdecl _onexit(ExitFunction function);
__declspec(dllimport) void __cdecl __set_app_type(int type);
__declspec(dllimport) int __cdecl __getmainargs(int* argc, char*** argv, char*** environment,
                                                int expand_wildcards, StartupInfo* info);
__declspec(dllimport) __declspec(noreturn) void __cdecl exit(int status);

// That runtime's exit calls each function as returning an int, which it ignores; a cdecl
// caller that ignores eax may call a function returning nothing.
int __cdecl atexit(StaticConstructor function) {
  return _onexit(reinterpret_cast<ExitFunction>(function)) ? 0 : -1;
}
}

constexpr int kConsoleApplication = 1;

extern "C" int mainCRTStartup() {
  __security_init_cookie();
  __set_app_type(kConsoleApplication);
  int argc;
  char** argv;
  char** environment;
  StartupInfo info = {0};
  if (__getmainargs(&argc, &argv, &environment, 0, &info) < 0) exit(255);
  run_static_constructors();
  exit(main(argc, argv, environment));
}
