/*
 * Binds the table, in member order, to malloc, the fiber calls and free.
 */
#include "mechanisms/system_calls.h"

#include <cstdlib>

SystemCalls system_calls = {std::malloc, CreateFiber, ConvertThreadToFiber, std::free};
