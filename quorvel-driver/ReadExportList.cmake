# Shared start of the export-check scripts: every variable named in
# REQUIRED_VARS must be given (-DVAR=...), and EXPORTS_FILE must list the 64
# names of the interface; they are read, sorted, into `expected` and counted in
# `expected_count`.

get_filename_component(check_script "${CMAKE_SCRIPT_MODE_FILE}" NAME)
foreach(var IN LISTS REQUIRED_VARS)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "${check_script} needs -D${var}=...")
  endif()
endforeach()

file(STRINGS ${EXPORTS_FILE} expected)
list(LENGTH expected expected_count)
if(NOT expected_count EQUAL 64)
  message(FATAL_ERROR "${EXPORTS_FILE} lists ${expected_count} names, the interface has 64")
endif()
list(SORT expected)
