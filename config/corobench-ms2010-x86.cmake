# A Microsoft-compatible compiler with GNU-style inline assembly and the 2010 runtime, static,
# 32-bit x86. Runs every row; the timer reads the counter through the exported rdtsc. On Linux
# clang-cl in Microsoft mode (as the 2010 compiler) builds it with the project's static runtime
# behind Wine's headers of the 2010 runtime; its unit tests run in a GNU-ABI twin.
corobench_configuration(
  PROCESSOR x86            TOOLCHAIN ms             COMPILER clang-cl
  RUNTIME msvcr100         REGISTER_PAIR 1          SKIPPED_FLAG none
  JUMP_ENTRY _setjmp3      EXPORT_RDTSC 1           COUNTER_THROUGH_EXPORT 1
  STACK_RESERVE 0x100000   CONTEXT_ALIGNMENT 32     CONSUMER_FORWARDER 0
  JUMP_FUNCTION 1          MS_COMPATIBILITY 16.00)
