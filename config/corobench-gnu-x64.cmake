# GNU toolchain, x86-64, the system runtime msvcrt.dll imported. The jump-buffer rows are built
# but not run.
corobench_configuration(
  PROCESSOR x64            TOOLCHAIN gnu            COMPILER gcc
  RUNTIME msvcrt           REGISTER_PAIR 1          SKIPPED_FLAG jump-buffer
  JUMP_ENTRY _setjmp       EXPORT_RDTSC 1           COUNTER_THROUGH_EXPORT 0
  STACK_RESERVE 0x200000   CONTEXT_ALIGNMENT 0      CONSUMER_FORWARDER 0
  JUMP_FUNCTION 0          MS_COMPATIBILITY none)
