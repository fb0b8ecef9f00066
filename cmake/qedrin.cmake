# -DQEDRIN_UNITY=ON: each library and test binary compiles its sources in
# batches, so the JSON library, the standard library and GoogleTest are
# parsed and instantiated once per batch instead of once per file. Sources
# that cannot share a batch are listed in cmake/unity.cmake.
set(QEDRIN_UNITY_BATCH 8 CACHE STRING "Sources per batch with QEDRIN_UNITY")
function(qedrin_unity target)
  if(QEDRIN_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QEDRIN_UNITY_BATCH})
  endif()
endfunction()

# qedrin_library(<folder> [DEPS <targets>...] [LIBS <outside libraries>...]):
# the library qedrin_<folder> built from every .cpp in src/<folder>. DEPS are
# the folders it includes directly; LIBS the outside libraries only it owns.
# Sources are globbed, so adding a file needs no CMake edit.
function(qedrin_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp)
  set(target qedrin_${folder})
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} qedrin_common)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  add_dependencies(${target} qedrin_check_includes)
  qedrin_unity(${target})
endfunction()

# Fails the build when a folder includes an outside library's header that
# another folder owns, or names another folder's table in SQL. Runs again whenever a source or header changes.
file(GLOB_RECURSE qedrin_layer_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/src/*.h)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/check_includes.stamp
  COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR}/src -P ${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake
  COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR}/src -P ${CMAKE_SOURCE_DIR}/cmake/check_sql_owners.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/check_includes.stamp
  DEPENDS ${qedrin_layer_files} ${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake
          ${CMAKE_SOURCE_DIR}/cmake/check_sql_owners.cmake
  COMMENT "Checking which folders include which outside libraries and which own which tables"
  VERBATIM)
add_custom_target(qedrin_check_includes DEPENDS ${CMAKE_BINARY_DIR}/check_includes.stamp)

# What every test source is compiled with.
function(qedrin_test_options target)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    QEDRIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QEDRIN_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()

# tests/support, built once and linked into every test binary.
function(qedrin_test_support)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
  add_library(qedrin_test_support STATIC ${support})
  target_link_libraries(qedrin_test_support PUBLIC qedrin_common)
  qedrin_test_options(qedrin_test_support)
  qedrin_unity(qedrin_test_support)
endfunction()

# qedrin_tests(<folder> [DEPS <targets>...]): one GoogleTest binary per folder
# from tests/<folder>/*_test.cpp, registered with ctest.
function(qedrin_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${folder}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  set(target qedrin_${folder}_tests)
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE qedrin_${folder} ${ARG_DEPS} qedrin_test_support)
  qedrin_test_options(${target})
  qedrin_unity(${target})
  include(GoogleTest)
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TZ=Asia/Seoul;QEDRIN_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
