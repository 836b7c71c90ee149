# Runs the finished program and checks every byte it writes and its exit status.
#   cmake -DRUNNER=<emulator or empty> -DPROGRAM=<exe> -DCONFIGURATION=<name>
#         -DSKIPPED=<the kind of rows it leaves out, or none> -DSOURCE=<the source tree>
#         -P check_output.cmake
#
# Expected: one line per row, in table order: the label padded to 17 columns, "x=", the value,
# " time=", the time field, " clk"; then an empty line; exit status 0. The runtime writes
# standard output in text mode, so every line ends in CR LF. A row the configuration runs must
# give 10000000 and a clock count of at least 1000, right-aligned in ten columns (or wider); a
# row it leaves out gives 99999999 and normally the dash field. With standard output on a full
# device or closed, it must say so on standard error and exit non-zero.
cmake_minimum_required(VERSION 3.21)

# label|kind of row, in the order the rows run, from the row table as the report reads it.
execute_process(COMMAND /usr/bin/python3 -m report.bench rows WORKING_DIRECTORY "${SOURCE}"
  OUTPUT_VARIABLE rows ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "the row table could not be read: ${errors}")
endif()
string(REGEX REPLACE "\n$" "" rows "${rows}")
string(REPLACE "\n" ";" rows "${rows}")

# Through a file: CMake drops carriage returns from captured output, and they are checked here.
set(output_file "${PROGRAM}.output")
execute_process(COMMAND ${RUNNER} "${PROGRAM}"
  OUTPUT_FILE "${output_file}" ERROR_VARIABLE errors RESULT_VARIABLE status)

set(failures "")
if(NOT status STREQUAL "0")
  string(APPEND failures "\n  exit status ${status}, expected 0 (stderr: ${errors})")
endif()

# Every line feed must come after a carriage return, and every carriage return before a line
# feed; with that settled, the text is compared with line feeds alone.
file(READ "${output_file}" hex HEX)
string(REGEX MATCHALL ".." bytes "${hex}")
set(previous "")
foreach(byte IN LISTS bytes)
  if((byte STREQUAL "0a") AND NOT (previous STREQUAL "0d"))
    string(APPEND failures "\n  a line ends in LF alone, not CR LF")
  elseif((previous STREQUAL "0d") AND NOT (byte STREQUAL "0a"))
    string(APPEND failures "\n  a carriage return inside a line")
  endif()
  set(previous "${byte}")
endforeach()
file(READ "${output_file}" output)
string(REPLACE "\r" "" output "${output}")

set(rest "${output}")
set(number 0)
foreach(row IN LISTS rows)
  math(EXPR number "${number} + 1")
  string(REGEX REPLACE "\\|.*" "" label "${row}")
  string(REGEX REPLACE ".*\\|" "" kind "${row}")
  string(LENGTH "${label}" width)
  if(NOT width EQUAL 17)
    message(FATAL_ERROR "row ${number}: the expected label '${label}' is not 17 columns wide")
  endif()
  string(FIND "${rest}" "\n" eol)
  if(eol EQUAL -1)
    string(APPEND failures "\n  row ${number} (${label}): missing")
    break()
  endif()
  string(SUBSTRING "${rest}" 0 ${eol} line)
  math(EXPR next "${eol} + 1")
  string(SUBSTRING "${rest}" ${next} -1 rest)

  string(REPLACE "+" "\\+" label_regex "${label}")
  if(NOT line MATCHES "^${label_regex}x=(-?[0-9]+) time=(.*) clk$")
    string(APPEND failures "\n  row ${number}: '${line}' is not a row line for '${label}'")
    continue()
  endif()
  set(value "${CMAKE_MATCH_1}")
  set(field "${CMAKE_MATCH_2}")
  if("${kind}" STREQUAL "${SKIPPED}")
    set(expected_value 99999999)
  else()
    set(expected_value 10000000)
  endif()
  if(NOT value STREQUAL expected_value)
    string(APPEND failures "\n  row ${number} (${label}): x=${value}, expected ${expected_value}")
  endif()
  string(LENGTH "${field}" field_width)
  if(field STREQUAL "----//----")
    if(NOT "${kind}" STREQUAL "${SKIPPED}")
      string(APPEND failures "\n  row ${number} (${label}): a row that runs printed the dash field")
    endif()
  elseif(NOT field MATCHES "^ *([1-9][0-9][0-9][0-9]+)$" OR field_width LESS 10
         OR (field_width GREATER 10 AND field MATCHES "^ "))
    string(APPEND failures "\n  row ${number} (${label}): bad time field '${field}'")
  endif()
endforeach()

if(NOT rest STREQUAL "\n")
  string(APPEND failures "\n  after the rows: '${rest}', expected one empty line and nothing else")
endif()

# A report that cannot be written must not pass for one: with standard output on a full device,
# and closed, the program says so on standard error and exits non-zero.
if(NOT CMAKE_HOST_WIN32)
  foreach(case "on a full device|>/dev/full" "closed|>&-")
    string(REGEX REPLACE "\\|.*" "" what "${case}")
    string(REGEX REPLACE ".*\\|" "" redirection "${case}")
    execute_process(COMMAND sh -c "exec \"$@\" ${redirection}" sh ${RUNNER} "${PROGRAM}"
      ERROR_VARIABLE errors RESULT_VARIABLE unwritten_status)
    if(unwritten_status STREQUAL "0")
      string(APPEND failures "\n  standard output ${what}: exit status 0")
    endif()
    if(NOT errors MATCHES "corobench: the report could not be written to standard output\r?\n")
      string(APPEND failures "\n  standard output ${what}: no message on stderr (stderr: ${errors})")
    endif()
  endforeach()
endif()

if(failures)
  message(FATAL_ERROR "${PROGRAM}:${failures}\nwhole output:\n${output}")
endif()
message(STATUS "${CONFIGURATION}: ${number} rows as expected, exit status 0\n${output}")
