/*
 * Defines the caller fiber and switch count that every echo instantiation shares.
 */
#include "reference/fiber_floor.h"

#include "reference/reference.h"

FiberContext fiber_floor_caller;
std::uint32_t echo_seen;

COROBENCH_CODE_OF(fiber_pair, fiber_pairs_test<>)
