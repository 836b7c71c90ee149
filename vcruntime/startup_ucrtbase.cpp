// The program's entry with the 2015 runtime (ucrtbase.dll), as a Microsoft build's static start-up
// makes it: the security cookie, the console application's arguments and environment, the static
// constructors (the function wrapper's record among them) before main, and the runtime's exit,
// which runs the destructors registered with atexit, after it.
//
// The runtime's entries are declared here rather than taken from its headers: those declare
// atexit as imported, and a definition of an imported function would be exported.
#include "vcruntime/startup.h"

extern "C" {
__declspec(dllimport) int __cdecl _crt_atexit(StaticConstructor function);
__declspec(dllimport) void __cdecl _set_app_type(int type);
__declspec(dllimport) int __cdecl _configure_narrow_argv(int mode);
__declspec(dllimport) int __cdecl _initialize_narrow_environment();
__declspec(dllimport) char** __cdecl _get_initial_narrow_environment();
__declspec(dllimport) int* __cdecl __p___argc();
__declspec(dllimport) char*** __cdecl __p___argv();
__declspec(dllimport) __declspec(noreturn) void __cdecl exit(int status);

int __cdecl atexit(StaticConstructor function) { return _crt_atexit(function); }
}

constexpr int kConsoleApplication = 1;
constexpr int kArgumentsUnexpanded = 1;

extern "C" int mainCRTStartup() {
  __security_init_cookie();
  _set_app_type(kConsoleApplication);
  _configure_narrow_argv(kArgumentsUnexpanded);
  _initialize_narrow_environment();
  run_static_constructors();
  exit(main(*__p___argc(), *__p___argv(), _get_initial_narrow_environment()));
}
