# Checks what the finished program says about itself in its PE headers: processor, console
# subsystem, main-thread stack reserve, export table and imported DLLs.
#   cmake -DPROGRAM=<exe> -DCONFIGURATION=<name> -DOBJDUMP=<mingw objdump> -P check_binary.cmake
#
# The expectations are written out per configuration here rather than taken from the settings
# tables, so that a wrong table shows up too. Names are those of the Linux build: GCC and the
# clang stand-in both decorate rdtsc as _Z5rdtscv, and msvcrt.dll stands in for the static
# runtime of the Microsoft 2015 configurations.
cmake_minimum_required(VERSION 3.21)

set(gnu_imports "KERNEL32.dll;msvcrt.dll")
set(expect_corobench-gnu-x86    "pei-i386;0x200000;_Z5rdtscv;${gnu_imports}")
set(expect_corobench-gnu-x64    "pei-x86-64;0x200000;_Z5rdtscv;${gnu_imports}")
set(expect_corobench-ms-x64     "pei-x86-64;0x100000;;${gnu_imports}")
set(expect_corobench-ms-x86     "pei-i386;0x100000;;${gnu_imports}")
set(expect_corobench-ms2010-x86 "pei-i386;0x100000;_Z5rdtscv;KERNEL32.dll;msvcr100.dll")

if(NOT DEFINED expect_${CONFIGURATION})
  message(FATAL_ERROR "no expectations for configuration '${CONFIGURATION}'")
endif()
set(expected "${expect_${CONFIGURATION}}")
list(POP_FRONT expected format stack_reserve export)
set(imports ${expected})

execute_process(COMMAND "${OBJDUMP}" -p "${PROGRAM}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed (${rc})")
endif()

set(failures "")
function(expect_match what regex)
  if(NOT dump MATCHES "${regex}")
    set(failures "${failures}\n  ${what}: no match for '${regex}'" PARENT_SCOPE)
  endif()
endfunction()

expect_match("processor" "file format ${format}\n")
expect_match("subsystem" "\nSubsystem[\t ]+00000003[\t ]+\\(Windows CUI\\)")
math(EXPR reserve "${stack_reserve}" OUTPUT_FORMAT HEXADECIMAL)
string(REGEX REPLACE "^0x" "" reserve "${reserve}")
expect_match("stack reserve" "\nSizeOfStackReserve[\t ]+0*${reserve}\n")

# The export table: the names of the [Ordinal/Name Pointer] table, or no table at all.
set(exports "")
if(dump MATCHES "\\[Ordinal/Name Pointer\\] Table\n(([\t][^\n]*\n)*)")
  string(REGEX MATCHALL "\\] [^\n]+" names "${CMAKE_MATCH_1}")
  foreach(name IN LISTS names)
    string(REGEX REPLACE "^\\] " "" name "${name}")
    list(APPEND exports "${name}")
  endforeach()
endif()
if(NOT "${exports}" STREQUAL "${export}")
  string(APPEND failures "\n  exports: '${exports}', expected '${export}'")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" dll_lines "${dump}")
set(dlls "")
foreach(line IN LISTS dll_lines)
  string(REGEX REPLACE "^DLL Name: " "" dll "${line}")
  list(APPEND dlls "${dll}")
endforeach()
list(SORT dlls CASE INSENSITIVE)
if(NOT "${dlls}" STREQUAL "${imports}")
  string(APPEND failures "\n  imported DLLs: '${dlls}', expected '${imports}'")
endif()

if(failures)
  message(FATAL_ERROR "${PROGRAM}:${failures}")
endif()
message(STATUS "${CONFIGURATION}: ${format}, console, stack ${stack_reserve}, exports '${exports}', imports ${dlls}")
