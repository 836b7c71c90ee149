# Runs the finished program and checks every byte it writes and its exit status.
#   cmake -DRUNNER=<emulator or empty> -DPROGRAM=<exe> -DREFERENCE=<the reference program>
#         -DCONFIGURATION=<name> -DSKIPPED=<the kind of rows it leaves out, or none>
#         -P check_output.cmake
#
# What the program must print comes from the manifest of the same build (`corobench_reference
# manifest`, run through the same runner): one line per row, in table order: the label padded to
# the label width, "x=", the value, " time=", the time field, " clk"; then an empty line; exit
# status 0. The runtime writes standard output in text mode, so every line ends in CR LF. A row the
# configuration runs must give the value of a working row and a clock count of at least the dash
# threshold, right-aligned in as many columns as the dash field has (or wider); a row it leaves
# out gives the not-run value and normally the dash field. Which rows it leaves out, the manifest
# says, and the configuration's table must agree. With standard output on a full device or
# closed, the program must say so on standard error and exit non-zero.
cmake_minimum_required(VERSION 3.21)

# Through a file, as the program's output below.
set(manifest_file "${PROGRAM}.manifest.json")
execute_process(COMMAND ${RUNNER} "${REFERENCE}" manifest
  OUTPUT_FILE "${manifest_file}" ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "the manifest could not be read: exit status ${status} (stderr: ${errors})")
endif()
file(READ "${manifest_file}" manifest)
string(JSON manifest_configuration GET "${manifest}" configuration)
string(JSON width GET "${manifest}" output label_width)
string(JSON dashes GET "${manifest}" output dash_field)
string(JSON dash_below GET "${manifest}" output dash_below)
string(JSON works GET "${manifest}" values works)
string(JSON not_run GET "${manifest}" values not_run)
string(JSON row_count LENGTH "${manifest}" rows)
string(LENGTH "${dashes}" field_columns)
if(NOT manifest_configuration STREQUAL CONFIGURATION)
  message(FATAL_ERROR "the manifest is of ${manifest_configuration}, not ${CONFIGURATION}")
endif()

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
math(EXPR last "${row_count} - 1")
foreach(index RANGE ${last})
  math(EXPR number "${index} + 1")
  string(JSON label GET "${manifest}" rows ${index} label)
  string(JSON kind GET "${manifest}" rows ${index} kind)
  string(JSON run GET "${manifest}" rows ${index} run)
  # The manifest says which rows run; the configuration's table says which kind it leaves out.
  if(run AND kind STREQUAL SKIPPED OR NOT run AND NOT kind STREQUAL SKIPPED)
    string(APPEND failures "\n  row ${number} (${label}): run ${run} in the manifest, yet the "
                           "configuration leaves out ${SKIPPED}")
  endif()
  string(LENGTH "${label}" label_columns)
  if(NOT label_columns LESS width)
    message(FATAL_ERROR "row ${number}: the label '${label}' leaves no space in ${width} columns")
  endif()
  math(EXPR pad "${width} - ${label_columns}")
  string(REPEAT " " ${pad} padding)
  set(label "${label}${padding}")
  string(FIND "${rest}" "\n" eol)
  if(eol EQUAL -1)
    string(APPEND failures "\n  row ${number} (${label}): missing")
    break()
  endif()
  string(SUBSTRING "${rest}" 0 ${eol} line)
  math(EXPR next "${eol} + 1")
  string(SUBSTRING "${rest}" ${next} -1 rest)

  string(SUBSTRING "${line}" 0 ${width} head)
  string(SUBSTRING "${line}" ${width} -1 tail)
  if(NOT head STREQUAL label OR NOT tail MATCHES "^x=(-?[0-9]+) time=(.*) clk$")
    string(APPEND failures "\n  row ${number}: '${line}' is not a row line for '${label}'")
    continue()
  endif()
  set(value "${CMAKE_MATCH_1}")
  set(field "${CMAKE_MATCH_2}")
  if(run)
    set(expected_value ${works})
  else()
    set(expected_value ${not_run})
  endif()
  if(NOT value STREQUAL expected_value)
    string(APPEND failures "\n  row ${number} (${label}): x=${value}, expected ${expected_value}")
  endif()
  string(LENGTH "${field}" field_width)
  if(field STREQUAL dashes)
    if(run)
      string(APPEND failures "\n  row ${number} (${label}): a row that runs printed the dash field")
    endif()
  elseif(NOT field MATCHES "^ *([1-9][0-9]*)$" OR field_width LESS field_columns
         OR (field_width GREATER field_columns AND field MATCHES "^ ")
         OR CMAKE_MATCH_1 LESS dash_below)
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
