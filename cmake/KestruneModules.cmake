# Every folder under src/ is compiled from what it holds; a new file needs no
# edit here. src/CMakeLists.txt builds one library per folder, linked one way.

function(kestrune_glob out)
  set(files)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      "${PROJECT_SOURCE_DIR}/${dir}/*.cpp" "${PROJECT_SOURCE_DIR}/${dir}/*.h")
    list(APPEND files ${found})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# kestrune_test(NAME dir [GUI])
# One test executable per folder under tests/, every test_*.cpp in it.
function(kestrune_test name dir)
  cmake_parse_arguments(KT "GUI;SHUFFLED_SERIAL" "SHUFFLED_TIMEOUT" "" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp"
       "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h")
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs} ${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp)
  target_link_libraries(${name} PRIVATE kestrune_test_support)
  if(KT_GUI)
    target_compile_definitions(${name} PRIVATE KESTRUNE_GUI_TESTS=1)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      TIMEOUT 300
      ENVIRONMENT "KESTRUNE_TEST_OUTPUT=${CMAKE_BINARY_DIR}/test-output;KESTRUNE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  # Besides one entry per test: the whole binary in one process, in shuffled
  # order and five times over, so that no test depends on what another left
  # behind (each test builds its own program, see tests/support/TestProgram.h).
  if(NOT KT_SHUFFLED_TIMEOUT)
    set(KT_SHUFFLED_TIMEOUT 1800)
  endif()
  add_test(NAME ${name}.ShuffledRepeated COMMAND ${name} --gtest_shuffle --gtest_repeat=5)
  set_tests_properties(${name}.ShuffledRepeated PROPERTIES
    TIMEOUT ${KT_SHUFFLED_TIMEOUT}
    RUN_SERIAL ${KT_SHUFFLED_SERIAL}
    ENVIRONMENT "KESTRUNE_TEST_OUTPUT=${CMAKE_BINARY_DIR}/test-output;KESTRUNE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
