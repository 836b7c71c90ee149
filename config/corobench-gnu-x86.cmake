# GNU toolchain, 32-bit x86, the system runtime msvcrt.dll imported. Runs every row.
corobench_configuration(
  PROCESSOR x86            TOOLCHAIN gnu            COMPILER gcc
  RUNTIME msvcrt           REGISTER_PAIR 1          SKIPPED_FLAG none
  JUMP_ENTRY _setjmp3      EXPORT_RDTSC 1           COUNTER_THROUGH_EXPORT 0
  STACK_RESERVE 0x200000   CONTEXT_ALIGNMENT 0      CONSUMER_FORWARDER 0
  JUMP_FUNCTION 0          MS_COMPATIBILITY none)
