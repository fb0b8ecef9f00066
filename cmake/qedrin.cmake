# qedrin_library(<folder> [DEPS <targets>...]): the library qedrin_<folder>
# built from every .cpp in src/<folder>. Sources are globbed, so adding a file
# needs no CMake edit.
function(qedrin_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp)
  set(target qedrin_${folder})
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} qedrin_thirdparty)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} qedrin_thirdparty)
  endif()
endfunction()

# qedrin_tests(<folder> [DEPS <targets>...]): one GoogleTest binary per folder
# from tests/<folder>/*_test.cpp, registered with ctest.
function(qedrin_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${folder}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
  set(target qedrin_${folder}_tests)
  add_executable(${target} ${srcs} ${support})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${target} PRIVATE qedrin_${folder} ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    QEDRIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QEDRIN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  include(GoogleTest)
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TZ=Asia/Seoul;QEDRIN_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
