# Microsoft mode: the Microsoft configurations built on Linux as Microsoft-ABI programs, by
# clang-cl for the Microsoft target and lld-link, with the runtime linked statically: the
# project's own (static_runtime/), behind Wine's headers of the runtime the configuration names
# (the 2015 one, the Universal CRT, or the 2010 one), and libc++'s headers for the C++ library.
# The programs import kernel32.dll alone. Included by toolchain.cmake.
set(CMAKE_SYSTEM_NAME Windows)
set(COROBENCH_MICROSOFT_MODE ON)

if(COROBENCH_PROCESSOR STREQUAL "x86")
  set(target i686-pc-windows-msvc)
  set(CMAKE_SYSTEM_PROCESSOR x86)
else()
  set(target x86_64-pc-windows-msvc)
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
endif()

set(CMAKE_C_COMPILER clang-cl-14)
set(CMAKE_CXX_COMPILER clang-cl-14)
set(CMAKE_C_COMPILER_TARGET ${target})
set(CMAKE_CXX_COMPILER_TARGET ${target})
set(CMAKE_LINKER lld-link-14)
set(CMAKE_AR llvm-lib-14)
set(CMAKE_RC_COMPILER llvm-rc-14)
set(CMAKE_MT llvm-mt-14)
set(COROBENCH_DLLTOOL llvm-dlltool-14)
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run")
# The compiler checks cannot link a program before static_runtime/ exists.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# No build type: CMake's default for this platform is Debug, whose flags (/Od /RTC1 /Zi, /debug
# for the link) no release of the program has. The build's own /O2 stands alone, as elsewhere.
set(CMAKE_BUILD_TYPE "" CACHE STRING "No build type: the flags are the configuration's own")

set(flags "/X -fms-compatibility-version=${COROBENCH_MS_COMPATIBILITY}")
if(COROBENCH_MS_COMPATIBILITY VERSION_LESS 19.00)
  # Before 2015 char16_t and char32_t were no keywords, and clang's compatibility mode for those
  # versions hides them; libc++ cannot do without. Clang's other Microsoft quirks go with it.
  string(APPEND flags " -fno-ms-compatibility")
endif()
if(COROBENCH_RUNTIME STREQUAL "msvcr100")
  # That runtime's headers declared sprintf as its DLL's export; Wine's expand it inline over
  # _vsnprintf unless told not to.
  string(APPEND flags " -D_MSVCR_VER=100 -D_NO_CRT_STDIO_INLINE")
elseif(COROBENCH_RUNTIME STREQUAL "ucrtbase")
  string(APPEND flags " -D_UCRT")
else()
  message(FATAL_ERROR "no Microsoft-mode recipe for the runtime ${COROBENCH_RUNTIME}")
endif()
# The runtime's functions are the program's own, not a DLL's imports.
string(APPEND flags " -D_ACRTIMP=")
# Headers: libc++, then the project's additions to Wine's runtime headers, then Wine's own.
foreach(directory
    /usr/lib/llvm-14/include/c++/v1
    ${CMAKE_CURRENT_LIST_DIR}/../static_runtime/include
    /usr/include/wine/wine/msvcrt
    /usr/include/wine/wine/windows)
  # Quoted: the checkout's own directory may hold a space.
  string(APPEND flags " -imsvc \"${directory}\"")
endforeach()
# libc++ without Microsoft's vcruntime headers, threads (no timespec in these headers) or its
# DLL's import annotations (there is no libc++ DLL).
string(APPEND flags
  " -D_LIBCPP_NO_VCRUNTIME -D_LIBCPP_HAS_NO_THREADS -D_LIBCPP_DISABLE_VISIBILITY_ANNOTATIONS")
# winnt.h defines these as functions; the compiler has them as builtins of the same names.
set(wine_interlocked _InterlockedCompareExchange128)
if(COROBENCH_PROCESSOR STREQUAL "x86")
  set(wine_interlocked
    _InterlockedAnd64 _InterlockedCompareExchangePointer _InterlockedDecrement64
    _InterlockedExchangeAdd64 _InterlockedExchangePointer _InterlockedIncrement64
    _InterlockedOr64 _InterlockedXor64)
endif()
foreach(name IN LISTS wine_interlocked)
  string(APPEND flags " -D${name}=__wine${name}")
endforeach()
set(CMAKE_C_FLAGS_INIT "${flags}")
set(CMAKE_CXX_FLAGS_INIT "${flags}")

# Nothing by default: static_runtime/ brings the runtime, its start-up as the entry, and the
# import library of kernel32. x86 images are linked without the table of safe exception
# handlers, which lives in a load configuration the runtime does not make. The COFF symbol
# table, which changes nothing that runs, lets the binary check find functions.
set(link_flags "/nodefaultlib /entry:mainCRTStartup /manifest:no /debug:symtab")
if(COROBENCH_PROCESSOR STREQUAL "x86")
  string(APPEND link_flags " /safeseh:no")
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${link_flags}")
# In the cache, where the platform's own list (user32, gdi32 and the rest) would go: none.
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "None: static_runtime/ links what is needed" FORCE)
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "None: static_runtime/ links what is needed" FORCE)
