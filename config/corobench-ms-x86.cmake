# Microsoft 2015 toolchain, 32-bit x86, the 2015 runtime (the Universal CRT), static. No inline
# assembly: the register-pair rows are built on the jump buffer and not run. On Linux clang-cl in
# Microsoft mode builds it with the project's static runtime behind Wine's headers of the 2015
# runtime; its unit tests run in a GNU-ABI twin.
corobench_configuration(
  PROCESSOR x86            TOOLCHAIN ms             COMPILER clang-cl
  RUNTIME ucrtbase         REGISTER_PAIR 0          SKIPPED_FLAG register-pair
  JUMP_ENTRY _setjmp3      EXPORT_RDTSC 0           COUNTER_THROUGH_EXPORT 0
  STACK_RESERVE 0x100000   CONTEXT_ALIGNMENT 32     CONSUMER_FORWARDER 1
  JUMP_FUNCTION 0          MS_COMPATIBILITY 19.00)
