// Both context-switch pairs, and the context type of the rows built on the register-pair
// switch: SwitchContext where the configuration builds it, otherwise the jump buffer (those
// rows are then built but not run).
#pragma once

#include "switch/jump_buffer.h"
#include "switch/switch_context.h"

#if COROBENCH_REGISTER_PAIR
typedef SwitchContext PairRowContext;
#else
typedef JumpBuffer PairRowContext;
#endif

