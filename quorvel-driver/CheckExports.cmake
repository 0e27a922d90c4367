# ctest script: compares the defined dynamic symbols of LIBRARY (nm -D
# --defined-only) with the names of EXPORTS_FILE, and its SONAME with
# EXPECTED_SONAME.

set(REQUIRED_VARS LIBRARY EXPECTED_SONAME EXPORTS_FILE NM READELF)
include(${CMAKE_CURRENT_LIST_DIR}/ReadExportList.cmake)

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE nm_output RESULT_VARIABLE nm_rc ERROR_VARIABLE nm_error)
if(NOT nm_rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}: ${nm_error}")
endif()
string(REPLACE "\n" ";" nm_lines "${nm_output}")
set(actual)
foreach(line IN LISTS nm_lines)
  # "<address> <type> <name>"; versioned names end in @VERSION or @@VERSION.
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ ]+)$")
    list(APPEND actual ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT actual)

set(missing ${expected})
list(REMOVE_ITEM missing ${actual})
set(extra ${actual})
list(REMOVE_ITEM extra ${expected})
if(missing OR extra)
  list(JOIN missing "\n  " missing_text)
  list(JOIN extra "\n  " extra_text)
  message(FATAL_ERROR "Exported names differ from ${EXPORTS_FILE}\nmissing:\n  ${missing_text}\nunexpected:\n  ${extra_text}")
endif()
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "A name is exported more than once:\n${nm_output}")
endif()

execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE readelf_rc)
if(NOT readelf_rc EQUAL 0 OR NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[${EXPECTED_SONAME}\\]")
  message(FATAL_ERROR "SONAME of ${LIBRARY} is not ${EXPECTED_SONAME}:\n${dynamic}")
endif()

message(STATUS "${LIBRARY}: ${expected_count} exported names as listed, SONAME ${EXPECTED_SONAME}")
