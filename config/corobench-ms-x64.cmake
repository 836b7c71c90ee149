# Microsoft 2015 toolchain, x86-64, static runtime. No inline assembly: the register-pair rows are
# built on the jump buffer and not run. On Linux clang stands in for the compiler, msvcrt.dll for
# the runtime.
corobench_configuration(
  PROCESSOR x64            TOOLCHAIN ms             COMPILER clang
  RUNTIME msvcrt           REGISTER_PAIR 0          SKIPPED_FLAG 0
  JUMP_ENTRY _setjmp       EXPORT_RDTSC 0           COUNTER_THROUGH_EXPORT 0
  STACK_RESERVE 0x100000   CONTEXT_ALIGNMENT 32     CONSUMER_FORWARDER 0
  JUMP_FUNCTION 0)
