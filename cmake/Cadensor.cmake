# Shared build helpers.

# Resource bundles are folders found beside the executable. Programs are
# built into bin/, tests/ and bench/ and each of those folders gets a copy.
set(CADENSOR_BUNDLES "" CACHE INTERNAL "resource bundle folders")

function(cadensor_add_bundle dir)
  get_filename_component(abs "${dir}" ABSOLUTE)
  set(CADENSOR_BUNDLES "${CADENSOR_BUNDLES};${abs}" CACHE INTERNAL "resource bundle folders")
endfunction()

# Called once, after every library has declared its bundles.
function(cadensor_make_bundle_target)
  set(cmds "")
  foreach(out bin tests bench)
    foreach(bundle IN LISTS CADENSOR_BUNDLES)
      if(bundle)
        get_filename_component(name "${bundle}" NAME)
        list(APPEND cmds COMMAND ${CMAKE_COMMAND} -E copy_directory "${bundle}" "${PROJECT_BINARY_DIR}/${out}/${name}")
      endif()
    endforeach()
  endforeach()
  add_custom_target(cadensor_bundles ALL ${cmds} VERBATIM)
endfunction()

function(cadensor_program target outdir)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${outdir})
  add_dependencies(${target} cadensor_bundles)
endfunction()

# One test program per library; ctest runs each as one test.
function(cadensor_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} cadensor_test_support GTest::gtest GTest::gmock Threads::Threads)
  cadensor_program(${name} tests)
  # GoogleTest's headers are the bulk of every test file's compile time.
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "CADENSOR_SOURCE_DIR=${PROJECT_SOURCE_DIR}" TIMEOUT 300)
endfunction()
