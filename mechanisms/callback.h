// The pull-callback baseline: no second stack and no context switch. The consumer runs inside
// the test entry and its yield calls the producer step, a closure, back: once through a raw
// member-function pointer ("lambda:"), once through std::function ("lambda/std::fun:").
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "config/placement.h"
#include "workload/stream_task.h"

// The closure's call operation is stored as a member function of this empty class and applied
// to the raw bytes that hold the closure. Being complete and without bases, it gets the
// compiler's plainest member-function pointer: one word with Microsoft's ABI, the code address
// and a zero this-adjustment with the Itanium ABI of GCC and clang.
struct Placeholder {};
typedef void (Placeholder::*ClosureCall)() const;
#if defined(_MSC_VER)
constexpr std::size_t kClosureCallWords = 1;
#else
constexpr std::size_t kClosureCallWords = 2;
#endif
static_assert(sizeof(ClosureCall) == kClosureCallWords * sizeof(void*), "");


constexpr std::size_t kClosureStorage = 256;

COROBENCH_RECORDS_BEGIN
struct CallbackTask {
  std::int32_t volatile status;
  StreamWindow window;
  std::int32_t volatile end_of_input;
  unsigned char closure_storage[kClosureStorage];
  ClosureCall invoke;
  std::int32_t result;
};

// closure_storage and invoke are never used here; the fields keep the record of the same shape.
struct WrapperTask {
  std::int32_t volatile status;
  StreamWindow window;
  std::int32_t volatile end_of_input;
  unsigned char closure_storage[kClosureStorage];
  ClosureCall invoke;
  std::function<void()> wrapper;
  std::int32_t result;
};
COROBENCH_RECORDS_END

static_assert(offsetof(CallbackTask, closure_storage) == 8 + 6 * kWord, "");
static_assert(offsetof(CallbackTask, invoke) == 8 + 6 * kWord + kClosureStorage, "");
static_assert(offsetof(CallbackTask, result) ==
                  8 + 6 * kWord + kClosureStorage + kClosureCallWords * kWord, "");

// std::function makes WrapperTask non-standard-layout, for which offsetof is only
// conditionally supported; all three compilers support it.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
static_assert(offsetof(WrapperTask, invoke) == offsetof(CallbackTask, invoke), "");
// The wrapper follows the member pointer on the first boundary of its own alignment. That is
// the next byte but with libc++ under the Microsoft ABI on x86: its wrapper asks for 8 bytes
// explicitly, which the records' 4-byte packing does not lower, so 4 bytes stay unused there.
constexpr std::size_t kWrapperOffset =
    (offsetof(WrapperTask, invoke) + sizeof(ClosureCall) + alignof(std::function<void()>) - 1) /
    alignof(std::function<void()>) * alignof(std::function<void()>);
static_assert(offsetof(WrapperTask, wrapper) == kWrapperOffset, "");
static_assert(offsetof(WrapperTask, result) == kWrapperOffset + sizeof(std::function<void()>), "");
#if defined(_MSC_VER) && defined(_LIBCPP_VERSION)
static_assert(kWrapperOffset == (sizeof(void*) == 8 ? 320 : 296), "");
static_assert(sizeof(std::function<void()>) == (sizeof(void*) == 8 ? 40 : 32), "");
#endif
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

extern CallbackTask callback_task;
extern WrapperTask wrapper_task;

// Stores the status, then calls the closure as its last act, with no test before the call.
void callback_yield(CallbackTask* task, std::int32_t status);

// Stores the status, then calls the wrapper (std::bad_function_call if it is empty).
void wrapper_yield(WrapperTask* task, std::int32_t status);

std::uint32_t do_test4(std::uint8_t* data, std::uint32_t count);
std::uint32_t do_test4f(std::uint8_t* data, std::uint32_t count);
