# Toolchain of the configuration named by COROBENCH_CONFIGURATION (set by each CMake preset).
#
# On Linux the GNU configurations are cross-built by the mingw-w64 GCC, and the Microsoft ones by
# clang-cl in Microsoft mode (cmake/microsoft-mode.cmake); the GNU-ABI twins of the Microsoft ones
# (COROBENCH_GNU_ABI_TWIN, for their unit tests) by clang for the mingw-w64 target. The programs
# run under Wine. On a Windows host the Microsoft configurations use the compiler of the developer
# prompt (cl, or clang-cl where the configuration builds GNU-style inline assembly) and the GNU
# ones the mingw-w64 GCC on PATH.
include("${CMAKE_CURRENT_LIST_DIR}/configuration.cmake")
if(NOT COROBENCH_CONFIGURATION)
  message(FATAL_ERROR "COROBENCH_CONFIGURATION is not set; configure with a preset, e.g. --preset corobench-gnu-x64")
endif()
corobench_load_configuration("${COROBENCH_CONFIGURATION}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES COROBENCH_CONFIGURATION COROBENCH_GNU_ABI_TWIN)

if(COROBENCH_PROCESSOR STREQUAL "x86")
  set(triple i686-w64-mingw32)
  set(CMAKE_SYSTEM_PROCESSOR x86)
else()
  set(triple x86_64-w64-mingw32)
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
endif()

if(CMAKE_HOST_WIN32)
  if(COROBENCH_TOOLCHAIN STREQUAL "gnu")
    set(CMAKE_C_COMPILER ${triple}-gcc)
    set(CMAKE_CXX_COMPILER ${triple}-g++)
  elseif(COROBENCH_REGISTER_PAIR)
    set(CMAKE_C_COMPILER clang-cl)
    set(CMAKE_CXX_COMPILER clang-cl)
  else()
    set(CMAKE_C_COMPILER cl)
    set(CMAKE_CXX_COMPILER cl)
  endif()
  return()
endif()

if(COROBENCH_COMPILER STREQUAL "clang-cl")
  include("${CMAKE_CURRENT_LIST_DIR}/microsoft-mode.cmake")
  return()
endif()

# A later build of the same sources, in this tree or in another clone, takes its objects from
# ccache where it is installed; paths below the project's root are hashed as relative ones, so
# that clones share them. (Not in Microsoft mode: clang-cl builds the whole of a configuration in
# seconds, and ccache cannot cache its command lines.)
find_program(COROBENCH_CCACHE ccache)
if(COROBENCH_CCACHE)
  get_filename_component(root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
  set(CMAKE_C_COMPILER_LAUNCHER env "CCACHE_BASEDIR=${root}" "${COROBENCH_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_C_COMPILER_LAUNCHER})
endif()

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run")

if(COROBENCH_COMPILER STREQUAL "gcc")
  # The -posix variants: the win32-thread ones lack std::mutex, which GoogleTest needs.
  set(CMAKE_C_COMPILER ${triple}-gcc-posix)
  set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
else()
  set(CMAKE_C_COMPILER clang)
  set(CMAKE_CXX_COMPILER clang++)
  set(CMAKE_C_COMPILER_TARGET ${triple})
  set(CMAKE_CXX_COMPILER_TARGET ${triple})
  # clang does not find the mingw-w64 GCC's libstdc++ by itself, and it would fall back on the
  # host's own /usr/include, whose glibc headers change what libstdc++ expects to link against.
  set(gcc_dir /usr/lib/gcc/${triple}/12-posix)
  set(CMAKE_C_FLAGS_INIT "-nostdlibinc -isystem /usr/${triple}/include")
  set(CMAKE_CXX_FLAGS_INIT "-nostdlibinc -isystem ${gcc_dir}/include/c++ -isystem ${gcc_dir}/include/c++/${triple} -isystem /usr/${triple}/include")
  # libstdc++ was built with type_info's comparison out of line; clang's inline copy, emitted
  # where it is not inlined, would collide with it at link time.
  string(APPEND CMAKE_CXX_FLAGS_INIT " -D__GXX_TYPEINFO_EQUALITY_INLINE=0")
  # Programs are linked by the GCC driver, as libstdc++ expects: it brings GCC's start-up
  # objects, which register the unwind tables that 32-bit exceptions need, and the library
  # list. (The linker then notes that clang and GCC spell a few typeinfo names differently; it
  # keeps one of each, which is harmless.)
  set(COROBENCH_LINK_DRIVER ${triple}-g++-posix)
  set(CMAKE_USER_MAKE_RULES_OVERRIDE "${CMAKE_CURRENT_LIST_DIR}/link_with_gcc_driver.cmake")
  # clang drops empty structs passed by value on 32-bit x86, where GCC gives them a stack slot,
  # so a template instantiated by both (libstdc++'s string construction, for one) must never be
  # called across the two: the tests link libstdc++ as a DLL, which keeps GCC's copies to itself.
  if(COROBENCH_PROCESSOR STREQUAL "x86")
    set(COROBENCH_TESTS_SHARED_LIBSTDCXX ON)
  endif()
endif()

if(COROBENCH_RUNTIME STREQUAL "msvcr100")
  string(APPEND CMAKE_C_FLAGS_INIT " -D__MSVCRT_VERSION__=0x1000")
  string(APPEND CMAKE_CXX_FLAGS_INIT " -D__MSVCRT_VERSION__=0x1000")
  # GCC's library list with msvcr100 in the place of msvcrt.
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -specs=${CMAKE_CURRENT_LIST_DIR}/msvcr100.specs")
elseif(NOT COROBENCH_RUNTIME STREQUAL "msvcrt")
  message(FATAL_ERROR "no link recipe for the runtime ${COROBENCH_RUNTIME}")
endif()
