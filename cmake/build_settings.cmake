# Compile and link settings shared by the program and its tests, per compiler family.

set(CMAKE_CXX_STANDARD 14)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
# Microsoft configurations link their runtime statically (in Microsoft mode on Linux the
# project's own, static_runtime/).
set(CMAKE_MSVC_RUNTIME_LIBRARY MultiThreaded)

# CMake takes clang-cl standing in for a compiler before 2015 for one without language standards
# and passes no standard flag, but the compiler then defaults to C++11; it takes the flags.
if(COROBENCH_MICROSOFT_MODE AND CMAKE_CXX_SIMULATE_VERSION VERSION_LESS 19.0)
  set(CMAKE_CXX_STANDARD_DEFAULT 11)
  set(CMAKE_CXX14_STANDARD_COMPILE_OPTION "-std:c++14")
  set(CMAKE_CXX20_STANDARD_COMPILE_OPTION "-std:c++20")
endif()

set(COROBENCH_OPT "" CACHE STRING
    "optimisation flag for the program's own code; empty: -O2 (/O2 with MSVC)")

# corobench_apply_build_settings(<target> [OPT <flag>] [SHARED_LIBSTDCXX] [SECTIONS]
#                                [RUNTIME_OBJECTS_GIVEN])
#   OPT: the optimisation flag instead of COROBENCH_OPT (or the compiler's usual -O2 or /O2);
#   SHARED_LIBSTDCXX: link libstdc++ and libgcc as DLLs rather than statically;
#   SECTIONS: a section for every function and datum, which the reference program places after
#     its pin (reference/pin.cpp) and which the code hashes follow one by one;
#   RUNTIME_OBJECTS_GIVEN: a Microsoft-mode program that lists the static runtime's objects among
#     its sources, in the place it wants them, and links kernel32's imports alone.
function(corobench_apply_build_settings target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "SHARED_LIBSTDCXX;SECTIONS;RUNTIME_OBJECTS_GIVEN" "OPT" "")
  set(opt ${COROBENCH_OPT})
  if(ARG_OPT)
    set(opt ${ARG_OPT})
  endif()
  if(MSVC)
    if(NOT opt)
      set(opt /O2)
    endif()
    target_compile_options(${target} PRIVATE /W3 ${opt})
    if(ARG_SECTIONS)
      target_compile_options(${target} PRIVATE /Gy /Gw)
    endif()
    target_link_options(${target} PRIVATE /STACK:${COROBENCH_STACK_RESERVE})
    # Every program gets the whole of its static runtime (static_runtime/), the entries the rows
    # call first in its code.
    get_target_property(type ${target} TYPE)
    if(COROBENCH_MICROSOFT_MODE AND type STREQUAL "EXECUTABLE")
      if(ARG_RUNTIME_OBJECTS_GIVEN)
        target_link_libraries(${target} PRIVATE "${COROBENCH_KERNEL32_IMPORTS}")
        add_dependencies(${target} corobench_kernel32_imports)
      else()
        target_link_libraries(${target} PRIVATE corobench_static_runtime)
      endif()
      target_link_options(${target} PRIVATE "/order:@${COROBENCH_RUNTIME_ORDER}")
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${COROBENCH_RUNTIME_ORDER}")
    endif()
    return()
  endif()
  if(NOT opt)
    set(opt -O2)
  endif()
  if(ARG_SECTIONS)
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
  endif()
  target_compile_options(${target} PRIVATE
    -Wall -Wextra ${opt}
    # Functions that hold a register-pair save declare ebp/rbp clobbered; the compilers accept
    # that only where no frame pointer is kept, at every optimisation level.
    -fomit-frame-pointer)
  if(ARG_SHARED_LIBSTDCXX)
    target_link_options(${target} PRIVATE -shared-libgcc)
  else()
    # The program imports system DLLs only.
    target_link_options(${target} PRIVATE -static)
  endif()
  target_link_options(${target} PRIVATE -Wl,--stack,${COROBENCH_STACK_RESERVE})
endfunction()
