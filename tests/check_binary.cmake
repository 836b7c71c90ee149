# Checks what the finished program says about itself in its PE headers: processor, console
# subsystem, main-thread stack reserve, export table and imported DLLs, and that the report is
# printed by the runtime DLL's own functions.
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

# The report goes through the runtime DLL's own printf, sprintf, fflush and putchar: the
# program's code calls them through its import slots, not a formatter linked in statically.
# Each import slot's address is the DLL's first thunk plus the name's place in its list.
set(runtime_dll "${imports}")
list(FILTER runtime_dll EXCLUDE REGEX "^KERNEL32")
string(REGEX MATCH "\nImageBase[\t ]+([0-9a-fA-F]+)" _ "${dump}")
set(image_base "0x${CMAKE_MATCH_1}")
string(REGEX MATCHALL "\n [0-9a-f]+\t[0-9a-f]+ [0-9a-f]+ [0-9a-f]+ [0-9a-f]+ [0-9a-f]+" thunk_rows "${dump}")
string(REGEX MATCHALL "\n\tDLL Name: [^\n]+\n\tvma:[^\n]*\n(\t[0-9a-f]+\t +[0-9]+ +[^\n]+\n)*" dll_sections "${dump}")
if(CONFIGURATION MATCHES "x86$")
  set(word 4)
  set(symbol_prefix "_")
else()
  set(word 8)
  set(symbol_prefix "")
endif()
set(index 0)
foreach(section IN LISTS dll_sections)
  list(GET thunk_rows ${index} row)
  math(EXPR index "${index} + 1")
  string(REGEX MATCH "([0-9a-f]+)$" first_thunk "${row}")
  string(REGEX MATCH "DLL Name: ([^\n]+)" _ "${section}")
  set(dll "${CMAKE_MATCH_1}")
  string(REGEX MATCHALL "\n\t[0-9a-f]+\t +[0-9]+ +[^\n]+" entries "${section}")
  set(place 0)
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE ".* " "" name "${entry}")
    math(EXPR slot "${image_base} + 0x${first_thunk} + ${place} * ${word}" OUTPUT_FORMAT HEXADECIMAL)
    string(TOLOWER "${slot}" slot)
    set(import_at_${slot} "${dll}:${name}")
    math(EXPR place "${place} + 1")
  endforeach()
endforeach()

# The import slot that an indirect call or jump goes through: "# <address>" on x86-64, the
# absolute operand on x86.
function(slot_of instruction out)
  if(instruction MATCHES "# ([0-9a-f]+) <")
    set(address "0x${CMAKE_MATCH_1}")
  elseif(instruction MATCHES "\\*0x([0-9a-f]+)$")
    set(address "0x${CMAKE_MATCH_1}")
  else()
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  math(EXPR address "${address}" OUTPUT_FORMAT HEXADECIMAL)
  string(TOLOWER "${address}" address)
  set(${out} "${import_at_${address}}" PARENT_SCOPE)
endfunction()

# What a function of the program calls in the runtime DLLs, as "dll:name".
function(runtime_calls symbol out)
  execute_process(COMMAND "${OBJDUMP}" -d "--disassemble=${symbol}" "${PROGRAM}"
                  OUTPUT_VARIABLE code RESULT_VARIABLE rc)
  string(REGEX MATCHALL "\tcall[^\n]+" calls "${code}")
  set(called "")
  foreach(call IN LISTS calls)
    if(call MATCHES "call +\\*")
      slot_of("${call}" import)
    elseif(call MATCHES "call +[0-9a-f]+ <([^>+]+)>")
      # A direct call: of an import thunk, whose one instruction jumps through the slot.
      execute_process(COMMAND "${OBJDUMP}" -d "--disassemble=${CMAKE_MATCH_1}" "${PROGRAM}"
                      OUTPUT_VARIABLE thunk)
      string(REGEX MATCH ">:\n[^\n]*\tjmp +\\*[^\n]+" jump "${thunk}")
      slot_of("${jump}" import)
    else()
      set(import "")
    endif()
    if(import)
      list(APPEND called "${import}")
    endif()
  endforeach()
  set(${out} "${called}" PARENT_SCOPE)
endfunction()

foreach(use "main|printf;fflush;putchar" "_Z13format_clocksd|sprintf")
  string(REGEX REPLACE "\\|.*" "" function "${use}")
  string(REGEX REPLACE ".*\\|" "" wanted "${use}")
  runtime_calls("${symbol_prefix}${function}" called)
  foreach(name IN LISTS wanted)
    if(NOT "${runtime_dll}:${name}" IN_LIST called)
      string(APPEND failures "\n  ${function} does not call ${name} of ${runtime_dll} (it calls: ${called})")
    endif()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "${PROGRAM}:${failures}")
endif()
message(STATUS "${CONFIGURATION}: ${format}, console, stack ${stack_reserve}, exports '${exports}', imports ${dlls}")
