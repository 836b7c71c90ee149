// The 2015 runtime's (the Universal CRT's) entries behind its headers' printf family, which
// are inline functions over these: the formatting entries for a stream and for a buffer. The options (legacy behaviours of the inline functions) and the
// locale are not consulted: every conversion the runtime makes is the same under all of them.
#include "static_runtime/format.h"
#include "static_runtime/stdio_files.h"

namespace {

struct Bounded {
  char* next;
  size_t room;  // characters that still fit before the terminating zero
  bool cut;
};

bool bounded_append(void* destination, const char* text, size_t length) {
  Bounded* bounded = static_cast<Bounded*>(destination);
  size_t fitting = length < bounded->room ? length : bounded->room;
  for (size_t k = 0; k < fitting; ++k) *bounded->next++ = text[k];
  bounded->room -= fitting;
  if (fitting < length) bounded->cut = true;
  return true;
}

}  // namespace

extern "C" {

int __cdecl __stdio_common_vfprintf(unsigned __int64, FILE* file, const char* format, _locale_t,
                                    va_list arguments) {
  Stream* stream = stream_of(file);
  return stream ? format_text(stream_text_writer, stream, format, arguments) : -1;
}

// sprintf passes the largest count, that is no bound. Text that does not fit the count is
// cut and ends in a zero; the call then returns -1.
int __cdecl __stdio_common_vsprintf(unsigned __int64, char* buffer, size_t count,
                                    const char* format, _locale_t, va_list arguments) {
  if (count == 0) return -1;
  Bounded bounded = {buffer, count - 1, false};
  int length = format_text(bounded_append, &bounded, format, arguments);
  *bounded.next = '\0';
  return bounded.cut ? -1 : length;
}

}  // extern "C"
