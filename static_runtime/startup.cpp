// The program's entry and its end, as a Microsoft build's static start-up makes them: the stack
// cookie, main's arguments from the command line, the C initialisers (.CRT$XI*) and the C++
// ones (.CRT$XC*: the function wrapper's record among them) before main; after it, exit: the
// functions registered with atexit (the static objects' destructors) in reverse order, the
// pending output, and main's status as the process's exit status.
#include <stdlib.h>

#include "mechanisms/windows_api.h"
#include "static_runtime/command_line.h"
#include "static_runtime/stream.h"

extern "C" {
void __cdecl __security_init_cookie();
int __cdecl main(int argc, char** argv);
}

typedef int(__cdecl* CInitialiser)();
typedef void(__cdecl* CxxInitialiser)();

// The linker orders the .CRT$X* sections by name, so the compiler's entries (.CRT$XCU for the
// C++ initialisers) lie between these bounds.
#pragma section(".CRT$XIA", read)
#pragma section(".CRT$XIZ", read)
#pragma section(".CRT$XCA", read)
#pragma section(".CRT$XCZ", read)
__declspec(allocate(".CRT$XIA")) static CInitialiser c_initialisers_begin[] = {nullptr};
__declspec(allocate(".CRT$XIZ")) static CInitialiser c_initialisers_end[] = {nullptr};
__declspec(allocate(".CRT$XCA")) static CxxInitialiser cxx_initialisers_begin[] = {nullptr};
__declspec(allocate(".CRT$XCZ")) static CxxInitialiser cxx_initialisers_end[] = {nullptr};

namespace {

// The status of a start-up that cannot go on, as the Microsoft runtime's.
constexpr int kStartupFailed = 255;

// atexit's functions; more than the programs register.
constexpr int kExitFunctions = 32;
void(__cdecl* exit_functions[kExitFunctions])();
int exit_function_count;

// A C initialiser that returns non-zero has failed, and the program does not start.
bool run_c_initialisers() {
  for (CInitialiser* entry = c_initialisers_begin; entry < c_initialisers_end; ++entry)
    if (*entry && (*entry)() != 0) return false;
  return true;
}

void run_cxx_initialisers() {
  for (CxxInitialiser* entry = cxx_initialisers_begin; entry < cxx_initialisers_end; ++entry)
    if (*entry) (*entry)();
}

}  // namespace

extern "C" {

int __cdecl atexit(void(__cdecl* function)()) {
  if (exit_function_count == kExitFunctions) return -1;
  exit_functions[exit_function_count++] = function;
  return 0;
}

// Output still pending at exit that cannot be written turns a successful status into a failed
// one: a report lost at the end must not pass for a whole one.
void __cdecl exit(int status) {
  while (exit_function_count > 0) exit_functions[--exit_function_count]();
  if (!stream_flush(&standard_output) && status == 0) status = EXIT_FAILURE;
  ExitProcess(static_cast<UINT>(status));
}

// As the Microsoft runtime's: status 3, without the functions registered with atexit and
// without the pending output.
void __cdecl abort() { ExitProcess(3); }

int mainCRTStartup() {
  __security_init_cookie();
  const char* line = GetCommandLineA();
  int argc = split_command_line(line, nullptr, nullptr);
  std::size_t length = 0;
  while (line[length]) ++length;
  char** argv = static_cast<char**>(malloc((argc + 1) * sizeof(char*)));
  char* text = static_cast<char*>(malloc(length + 1));
  if (!argv || !text) exit(kStartupFailed);
  split_command_line(line, argv, text);
  if (!run_c_initialisers()) exit(kStartupFailed);
  run_cxx_initialisers();
  exit(main(argc, argv));
}

}  // extern "C"
