#include "static_runtime/memory.h"

#include <cstdint>

#include "static_runtime/platform_name.h"

COROBENCH_PLATFORM_NAME(memcpy, runtime_memcpy)
COROBENCH_PLATFORM_NAME(memset, runtime_memset)
COROBENCH_PLATFORM_NAME(strcmp, runtime_strcmp)

// The compiler would turn the loops below back into calls of memcpy and memset, which are these
// very functions.
#define COROBENCH_NO_LIBRARY_CALLS __attribute__((no_builtin("memcpy", "memset")))

namespace {

// Blocks of 16, 8, 4 and 2 bytes at any address: one unaligned load or store each (a 16-byte
// block is one SSE move where the processor has SSE2, as every target of the programs does).
typedef char Block16 __attribute__((vector_size(16)));
typedef std::uint64_t Block8;
typedef std::uint32_t Block4;
typedef std::uint16_t Block2;

// A block at any address, of any type's bytes: a packed record has alignment 1.
template <typename Block>
struct __attribute__((packed, may_alias)) Unaligned {
  Block value;
};

template <typename Block>
inline Block load(const unsigned char* at) {
  return reinterpret_cast<const Unaligned<Block>*>(at)->value;
}

template <typename Block>
inline void store(unsigned char* at, Block value) {
  reinterpret_cast<Unaligned<Block>*>(at)->value = value;
}

// A length from n to 2n bytes as two blocks of n, the second ending at the last byte; both are
// loaded before either is stored.
template <typename Block>
inline void copy_ends(unsigned char* to, const unsigned char* from, std::size_t length) {
  Block first = load<Block>(from);
  Block last = load<Block>(from + length - sizeof(Block));
  store(to, first);
  store(to + length - sizeof(Block), last);
}

}  // namespace

// On a line of its own (memory.h).
extern "C" COROBENCH_NO_LIBRARY_CALLS __attribute__((aligned(64))) void* runtime_memcpy(
    void* destination, const void* source, std::size_t length) {
  unsigned char* to = static_cast<unsigned char*>(destination);
  const unsigned char* from = static_cast<const unsigned char*>(source);
  if (length <= 16) {
    if (length >= 8)
      copy_ends<Block8>(to, from, length);
    else if (length >= 4)
      copy_ends<Block4>(to, from, length);
    else if (length >= 2)
      copy_ends<Block2>(to, from, length);
    else if (length == 1)
      *to = *from;
  } else if (length <= 32) {
    copy_ends<Block16>(to, from, length);
  } else if (length <= 64) {
    Block16 a = load<Block16>(from);
    Block16 b = load<Block16>(from + 16);
    Block16 c = load<Block16>(from + length - 32);
    Block16 d = load<Block16>(from + length - 16);
    store(to, a);
    store(to + 16, b);
    store(to + length - 32, c);
    store(to + length - 16, d);
  } else {
    // 16 bytes at a time; the last block ends at the last byte, over what the loop left.
    Block16 last = load<Block16>(from + length - 16);
    for (std::size_t at = 0; at < length - 16; at += 16) store(to + at, load<Block16>(from + at));
    store(to + length - 16, last);
  }
  return destination;
}

extern "C" COROBENCH_NO_LIBRARY_CALLS void* runtime_memset(void* destination, int value,
                                                          std::size_t length) {
  unsigned char* to = static_cast<unsigned char*>(destination);
  unsigned char byte = static_cast<unsigned char>(value);
  if (length < 16) {
    for (std::size_t at = 0; at < length; ++at) to[at] = byte;
    return destination;
  }
  Block16 block;
  for (int k = 0; k < 16; ++k) block[k] = static_cast<char>(byte);
  for (std::size_t at = 0; at < length - 16; at += 16) store(to + at, block);
  store(to + length - 16, block);
  return destination;
}

extern "C" int runtime_strcmp(const char* a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  while (*x && *x == *y) {
    ++x;
    ++y;
  }
  return *x < *y ? -1 : *x > *y;
}
