// How task records are laid out: packed to 4 bytes, with context fields on their own boundary.
//
// Every record is packed to 4-byte alignment (on x86-64 the cursor sits at offset 4), yet an
// x86-64 jump buffer must start on 16 bytes and, with a Microsoft toolchain, every context on 32.
// MSVC gives exactly that with #pragma pack(4) around the records plus an aligned context
// type. GCC and clang cap every member at the pack value instead, so there the records are not
// packed as a whole; the few members wider than 4 bytes use the 4-byte-aligned types below.
#pragma once

#include <cstdint>

#include "config/settings.h"

#if defined(_MSC_VER)
#define COROBENCH_PACKED(type) type
#define COROBENCH_RECORDS_BEGIN __pragma(pack(push, 4))
#define COROBENCH_RECORDS_END __pragma(pack(pop))
#else
#define COROBENCH_PACKED(type) type __attribute__((aligned(4)))
#define COROBENCH_RECORDS_BEGIN
#define COROBENCH_RECORDS_END
#endif

// Where a task record lies: on a page of its own, so that its fields, packed as the record
// declares them, fall at the same offsets within a line and a page in every build, whatever
// else the link placed before it, and none of its eight-byte fields straddles a line by an
// accident of the link (where one did, at a page's end, the std::function row cost five times
// as much). The type keeps its packing; only the variable is placed.
#define COROBENCH_RECORD alignas(4096)
constexpr std::size_t kRecordAlignment = 4096;

typedef COROBENCH_PACKED(std::uint8_t*) PackedBytePointer;
typedef COROBENCH_PACKED(void*) PackedPointer;

// Alignment of a context field of type Context inside a task record.
constexpr std::size_t context_placement(std::size_t natural) {
  return config::settings.context_alignment > natural ? config::settings.context_alignment : natural;
}

// A record's field offset in each of the four placements: packed with the GNU toolchain, or
// with contexts on 32 bytes with a Microsoft one, on x86 and on x86-64. A record that does not
// exist in a placement passes 0 there.
constexpr std::size_t by_placement(std::size_t gnu_x86, std::size_t gnu_x64, std::size_t ms_x64,
                                   std::size_t ms_x86) {
  return config::settings.processor == config::Processor::x86
             ? (config::settings.context_alignment ? ms_x86 : gnu_x86)
             : (config::settings.context_alignment ? ms_x64 : gnu_x64);
}
