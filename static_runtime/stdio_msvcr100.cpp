// The 2010 runtime's printf family, functions of the runtime itself: printf, fprintf and
// sprintf.
#include <stdarg.h>

#include "static_runtime/format.h"
#include "static_runtime/stdio_files.h"

extern "C" {

// Writes to standard_output directly, so no FILE lookup can fail here as it can in fprintf.
int __cdecl printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int length = format_text(stream_text_writer, &standard_output, format, arguments);
  va_end(arguments);
  return length;
}

int __cdecl fprintf(FILE* file, const char* format, ...) {
  Stream* stream = stream_of(file);
  // Null for stdin or an unknown FILE; leaving before va_start means no va_end is owed.
  if (!stream) return -1;
  va_list arguments;
  va_start(arguments, format);
  int length = format_text(stream_text_writer, stream, format, arguments);
  va_end(arguments);
  return length;
}

int __cdecl sprintf(char* buffer, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // No size is passed along, so the caller's buffer must already have room for the whole formatted
  // text.
  int length = format_into(buffer, format, arguments);
  va_end(arguments);
  return length;
}

}  // extern "C"
