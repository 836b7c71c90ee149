// What both runtimes' headers declare alike: the streams by number (stdout is
// __acrt_iob_func(1) in Wine's headers of either), fflush, ferror, fwrite, fputs and putchar,
// on standard output and standard error.
#include "static_runtime/stdio_files.h"

FILE runtime_files[3];

Stream* stream_of(FILE* file) {
  if (file == &runtime_files[1]) return &standard_output;
  if (file == &runtime_files[2]) return &standard_error;
  return nullptr;
}

extern "C" {

FILE* __cdecl __acrt_iob_func(unsigned index) { return index < 3 ? &runtime_files[index] : nullptr; }

// A null stream flushes both.
int __cdecl fflush(FILE* file) {
  if (!file) {
    bool flushed = stream_flush(&standard_output);
    return stream_flush(&standard_error) && flushed ? 0 : EOF;
  }
  Stream* stream = stream_of(file);
  return stream && stream_flush(stream) ? 0 : EOF;
}

int __cdecl ferror(FILE* file) {
  Stream* stream = stream_of(file);
  return stream && stream->failed;
}

size_t __cdecl fwrite(const void* data, size_t size, size_t count, FILE* file) {
  Stream* stream = stream_of(file);
  if (!stream || size == 0 || count == 0) return 0;
  return stream_put(stream, static_cast<const char*>(data), size * count) ? count : 0;
}

int __cdecl fputs(const char* text, FILE* file) {
  Stream* stream = stream_of(file);
  size_t length = 0;
  while (text[length]) ++length;
  return stream && stream_put(stream, text, length) ? 0 : EOF;
}

int __cdecl putchar(int character) {
  char byte = static_cast<char>(character);
  return stream_put(&standard_output, &byte, 1) ? static_cast<unsigned char>(byte) : EOF;
}

}  // extern "C"
