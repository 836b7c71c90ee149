// The runtime's two output streams, standard output and standard error, written through
// kernel32's WriteFile on the process's standard handles, in text mode (each "\n" goes out as
// "\r\n"), as the Microsoft runtime writes them.
//
// Standard output keeps what it is given until a flush, a full buffer or the program's exit;
// standard error writes at once. A write that fails, or writes nothing, marks the stream failed
// for good (ferror's flag), drops what was pending, and makes the call that wrote return
// failure; later calls still try to write.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t kStreamBuffer = 4096;

struct Stream {
  std::uint32_t standard_handle;  // the handle's number for GetStdHandle (STD_OUTPUT_HANDLE, ...)
  bool buffered;
  bool failed;
  std::size_t used;
  char buffer[kStreamBuffer];
};

// How a stream's bytes reach the system: all of them, or false. The program keeps
// write_standard_handle; a test puts a writer of its own in its place.
typedef bool (*HandleWriter)(std::uint32_t standard_handle, const char* bytes, std::size_t length);
extern HandleWriter stream_writer;
bool write_standard_handle(std::uint32_t standard_handle, const char* bytes, std::size_t length);

extern Stream standard_output;
extern Stream standard_error;

// Puts text into the stream, "\n" as "\r\n"; false if a write made meanwhile failed.
bool stream_put(Stream* stream, const char* text, std::size_t length);
// Writes whatever is pending; false if that write failed.
bool stream_flush(Stream* stream);
// TextWriter for format_text: destination is the Stream.
bool stream_text_writer(void* stream, const char* text, std::size_t length);
