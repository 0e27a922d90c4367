# Build helpers shared by every module.

# Warnings are errors in our own code (generated code is compiled without them).
function(quorvel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers)
endfunction()

# quorvel_add_module(<target> [DEPS <targets...>] [TEST_DEPS <targets...>]
#                    [FOLDERS <folders...>] [EXCLUDE <folders...>])
#
# Builds a static library from <module>/src/main/*.cpp with the public headers
# under <module>/src/main/headers, and its tests from <module>/src/test:
#   *_concurrent_test.cpp -> <target>_concurrent_tests (also built by the TSan build)
#   every other *.cpp     -> <target>_tests
# FOLDERS takes only src/main/<folder> and src/test/<folder> of each folder;
# EXCLUDE leaves those folders out. Both let one module folder hold two targets.
function(quorvel_add_module target)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;FOLDERS;EXCLUDE" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  quorvel_module_sources(sources ${dir}/src/main "${ARG_FOLDERS}" "${ARG_EXCLUDE}")
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${dir}/src/main/headers)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    quorvel_warnings(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${dir}/src/main/headers)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()

  quorvel_module_sources(test_sources ${dir}/src/test "${ARG_FOLDERS}" "${ARG_EXCLUDE}")
  # src/test/windows holds the tests of the Windows forms: the Windows cross
  # build builds only these (as <target>_windows_tests, run under wine), the
  # other builds everything else.
  set(windows_tests ${test_sources})
  list(FILTER windows_tests INCLUDE REGEX "/src/test/windows/")
  list(FILTER test_sources EXCLUDE REGEX "/src/test/windows/")
  if(WIN32)
    if(windows_tests)
      quorvel_add_test_program(${target}_windows_tests ${target} "${ARG_TEST_DEPS}" ${windows_tests})
    endif()
    return()
  endif()
  set(plain_tests)
  set(concurrent_tests)
  foreach(src IN LISTS test_sources)
    if(src MATCHES "_concurrent_test\\.cpp$")
      list(APPEND concurrent_tests ${src})
    else()
      list(APPEND plain_tests ${src})
    endif()
  endforeach()
  if(plain_tests AND NOT QUORVEL_CONCURRENT_ONLY)
    quorvel_add_test_program(${target}_tests ${target} "${ARG_TEST_DEPS}" ${plain_tests})
  endif()
  if(concurrent_tests)
    quorvel_add_test_program(${target}_concurrent_tests ${target} "${ARG_TEST_DEPS}" ${concurrent_tests})
  endif()
endfunction()

# The *.cpp files under <root> (or under <root>/<folder> for each of `folders`
# when given), without those under <root>/<folder> for each of `excluded`.
function(quorvel_module_sources out root folders excluded)
  set(found)
  if(folders)
    foreach(folder IN LISTS folders)
      file(GLOB_RECURSE part CONFIGURE_DEPENDS ${root}/${folder}/*.cpp)
      list(APPEND found ${part})
    endforeach()
  else()
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${root}/*.cpp)
  endif()
  foreach(folder IN LISTS excluded)
    list(FILTER found EXCLUDE REGEX "^${root}/${folder}/")
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(quorvel_add_test_program name lib test_deps)
  add_executable(${name} ${ARGN})
  # GoogleMock where it is built (the Windows build's GoogleTest has none).
  if(TARGET GTest::gmock)
    target_link_libraries(${name} PRIVATE GTest::gmock)
  endif()
  target_link_libraries(${name} PRIVATE ${lib} ${test_deps} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/test)
  target_compile_definitions(${name} PRIVATE QUORVEL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/src/test/data"
                                             QUORVEL_INTEROP_DIR="${PROJECT_SOURCE_DIR}/testdata/interop")
  quorvel_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()

# quorvel_add_benchmark(<target> <source> <libraries...>)
#
# A Google Benchmark program, built only in the plain native build (not under
# a sanitizer, in the TSan-only or fuzz builds, or for Windows) and only when
# Google Benchmark is installed. Not run by the tests.
function(quorvel_add_benchmark target source)
  if(QUORVEL_SANITIZE OR QUORVEL_CONCURRENT_ONLY OR QUORVEL_FUZZ OR WIN32)
    return()
  endif()
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    message(STATUS "${target} skipped: Google Benchmark not installed")
    return()
  endif()
  add_executable(${target} ${source})
  target_link_libraries(${target} PRIVATE ${ARGN} benchmark::benchmark Threads::Threads)
  quorvel_warnings(${target})
endfunction()
