# Reads the settings table of one configuration (config/<name>.cmake) into COROBENCH_* variables.
# Every setting must be given, so a table cannot silently fall back to another configuration's
# value.
set(COROBENCH_SETTING_NAMES
  PROCESSOR TOOLCHAIN COMPILER RUNTIME REGISTER_PAIR SKIPPED_FLAG JUMP_ENTRY EXPORT_RDTSC
  COUNTER_THROUGH_EXPORT STACK_RESERVE CONTEXT_ALIGNMENT CONSUMER_FORWARDER
  JUMP_FUNCTION MS_COMPATIBILITY)

function(corobench_configuration)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "${COROBENCH_SETTING_NAMES}" "")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "unknown configuration settings: ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  foreach(name IN LISTS COROBENCH_SETTING_NAMES)
    if(NOT DEFINED ARG_${name})
      message(FATAL_ERROR "configuration ${COROBENCH_CONFIGURATION} lacks the setting ${name}")
    endif()
    set(COROBENCH_${name} "${ARG_${name}}" PARENT_SCOPE)
  endforeach()
endfunction()

set(COROBENCH_CONFIG_DIR "${CMAKE_CURRENT_LIST_DIR}/../config")

# The GNU-ABI twin of a Microsoft-mode configuration (COROBENCH_GNU_ABI_TWIN): its settings, built
# by clang for the mingw-w64 target, whose C++ library GoogleTest can be built against. The
# runtime that target links is msvcrt.dll where the configuration names the Universal CRT; every
# table names a jump-buffer save that msvcrt.dll exports too.
function(corobench_twin_settings)
  if(NOT COROBENCH_COMPILER STREQUAL "clang-cl")
    message(FATAL_ERROR "${COROBENCH_CONFIGURATION} is built in GNU mode already; it has no twin")
  endif()
  set(COROBENCH_COMPILER clang PARENT_SCOPE)
  if(COROBENCH_RUNTIME STREQUAL "ucrtbase")
    set(COROBENCH_RUNTIME msvcrt PARENT_SCOPE)
  endif()
endfunction()

function(corobench_load_configuration name)
  set(file "${COROBENCH_CONFIG_DIR}/${name}.cmake")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "no configuration named '${name}' (expected ${file})")
  endif()
  set(COROBENCH_CONFIGURATION "${name}")
  include("${file}")
  if(COROBENCH_GNU_ABI_TWIN)
    corobench_twin_settings()
  endif()
  foreach(setting IN LISTS COROBENCH_SETTING_NAMES)
    set(COROBENCH_${setting} "${COROBENCH_${setting}}" PARENT_SCOPE)
  endforeach()
endfunction()
