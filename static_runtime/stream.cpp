/*
 * Collects text in each stream's own buffer and passes it on through the stream_writer pointer.
 * stream_put expands line ends and calls stream_flush when room runs short, and at the end of each
 * call on an unbuffered stream; stream_flush empties the buffer and records a failed write.
 */
#include "static_runtime/stream.h"

#include "config/compiler.h"
#include "mechanisms/windows_api.h"

Stream standard_output = {STD_OUTPUT_HANDLE, true, false, 0, {}};
Stream standard_error = {STD_ERROR_HANDLE, false, false, 0, {}};

HandleWriter stream_writer = write_standard_handle;

// Its one address-taken local is a count: no stack cookie, as Visual C++ would give none.
COROBENCH_NO_STACK_COOKIE bool write_standard_handle(std::uint32_t standard_handle, const char* bytes,
                                                std::size_t length) {
  HANDLE handle = GetStdHandle(standard_handle);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  while (length > 0) {
    // WriteFile takes a 32-bit count, so a longer length goes out in pieces: 0x50000000 bytes as
    // 0x40000000, then 0x10000000 if the first is written whole.
    DWORD chunk = length > 0x40000000u ? 0x40000000u : static_cast<DWORD>(length);
    DWORD written = 0;
    if (!WriteFile(handle, bytes, chunk, &written, nullptr) || written == 0) return false;
    bytes += written;
    length -= written;
  }
  return true;
}

bool stream_flush(Stream* stream) {
  std::size_t pending = stream->used;
  stream->used = 0;
  if (pending == 0 || stream_writer(stream->standard_handle, stream->buffer, pending)) return true;
  stream->failed = true;
  return false;
}

bool stream_put(Stream* stream, const char* text, std::size_t length) {
  bool written = true;
  for (std::size_t k = 0; k < length; ++k) {
    // Room for the two bytes of a line end.
    if (stream->used + 2 > kStreamBuffer) written = stream_flush(stream) && written;
    if (text[k] == '\n') stream->buffer[stream->used++] = '\r';
    stream->buffer[stream->used++] = text[k];
  }
  // The flush stands left of && so that it runs even after an earlier one failed.
  if (!stream->buffered) written = stream_flush(stream) && written;
  return written;
}

bool stream_text_writer(void* stream, const char* text, std::size_t length) {
  return stream_put(static_cast<Stream*>(stream), text, length);
}
