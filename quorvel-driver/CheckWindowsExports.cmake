# ctest script: the export table of the DLL LIBRARY (objdump -p) holds exactly
# the names of EXPORTS_FILE, in alphabetical order, with the ordinals 1 to N.

cmake_policy(VERSION 3.25)

set(REQUIRED_VARS LIBRARY EXPORTS_FILE OBJDUMP)
include(${CMAKE_CURRENT_LIST_DIR}/ReadExportList.cmake)

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY}
                OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_VARIABLE error)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIBRARY}: ${error}")
endif()

# The export directory (binutils' layout): the ordinal base, the number of
# functions (hexadecimal), and the name table in its own (alphabetical) order,
# each name after its index into the ordinal table ("[   n] name", ordinal = n + base).
if(NOT dump MATCHES "Ordinal Base[ \t]+1\n")
  message(FATAL_ERROR "The ordinal base of ${LIBRARY} is not 1")
endif()
if(NOT dump MATCHES "Number in:\n[ \t]*Export Address Table[ \t]+([0-9a-fA-F]+)\n")
  message(FATAL_ERROR "No export table in ${LIBRARY}")
endif()
math(EXPR function_count "0x${CMAKE_MATCH_1}")
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" table_start)
if(table_start EQUAL -1)
  message(FATAL_ERROR "No name table in ${LIBRARY}")
endif()
string(SUBSTRING "${dump}" ${table_start} -1 table)
string(REPLACE "\n" ";" lines "${table}")
list(REMOVE_AT lines 0)
set(names)
set(ordinals)
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*\\[ *([0-9]+)\\] ([^ ]+)$")
    list(APPEND names ${CMAKE_MATCH_2})
    math(EXPR ordinal "${CMAKE_MATCH_1} + 1")
    list(APPEND ordinals ${ordinal})
  else()
    break()
  endif()
endforeach()

set(expected_ordinals)
foreach(i RANGE 1 ${expected_count})
  list(APPEND expected_ordinals ${i})
endforeach()
if(NOT function_count EQUAL expected_count OR NOT names STREQUAL expected OR NOT ordinals STREQUAL expected_ordinals)
  list(JOIN names "\n  " names_text)
  list(JOIN ordinals " " ordinals_text)
  message(FATAL_ERROR "Export table differs from ${EXPORTS_FILE}: ${function_count} functions\n"
                      "names:\n  ${names_text}\nordinals: ${ordinals_text}")
endif()
message(STATUS "${LIBRARY}: ${function_count} exports, alphabetical, ordinals 1 to ${function_count}")
