# Microsoft 2015 toolchain, 32-bit x86, static runtime. No inline assembly: the register-pair rows
# are built on the jump buffer and not run. On Linux clang stands in for the compiler, msvcrt.dll
# for the runtime.
corobench_configuration(
  PROCESSOR x86            TOOLCHAIN ms             COMPILER clang
  RUNTIME msvcrt           REGISTER_PAIR 0          SKIPPED_FLAG 0
  JUMP_ENTRY _setjmp3      EXPORT_RDTSC 0           COUNTER_THROUGH_EXPORT 0
  STACK_RESERVE 0x100000   CONTEXT_ALIGNMENT 32     CONSUMER_FORWARDER 1
  JUMP_FUNCTION 0)
