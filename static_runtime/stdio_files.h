// The streams as the runtime's headers name them (FILE objects, from __acrt_iob_func) and the
// runtime's streams behind them.
#pragma once

#include <stdio.h>

#include "static_runtime/stream.h"

// stdin, stdout and stderr; stdin is never read, and nothing can be written to it.
extern FILE runtime_files[3];

// The stream behind a FILE, or null for stdin or an unknown one.
Stream* stream_of(FILE* file);
