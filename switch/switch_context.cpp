/*
 * Gives the inline register-pair jump a callable body on 32-bit x86.
 */
#include "switch/switch_context.h"

#if COROBENCH_REGISTER_PAIR && defined(__i386__)
void __attribute__((fastcall)) switch_jump_function(SwitchContext* context) {
  switch_jump(context);
}
#endif
