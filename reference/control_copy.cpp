// The second copy of the indirect-call floor, which the control pairs with the first: the same
// code and data as in switch_floors.cpp, from a file of its own so that the linker places them
// elsewhere.
#include "reference/reference.h"
#include "reference/switch_floors.h"

COROBENCH_DEFINE_INDIRECT_CALL(control_copy)
COROBENCH_CODE_OF(indirect_call_copy, control_copy_test)
