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
  # GoogleTest's headers are the bulk of every test file's compile time. In
  # batches they are parsed once or twice a program anyway, less than
  # building the precompiled header costs. Otherwise all programs share one
  # (made once, it is as large as a program's objects).
  if(NOT CADENSOR_UNITY)
    target_precompile_headers(${name} REUSE_FROM cadensor_test_pch)
    target_compile_options(${name} PRIVATE -pthread)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "CADENSOR_SOURCE_DIR=${PROJECT_SOURCE_DIR}" TIMEOUT 300)
  # The long ones (Tests/CMakeLists.txt) first.
  if(name IN_LIST CADENSOR_LONG_TESTS)
    list(FIND CADENSOR_LONG_TESTS ${name} rank)
    list(LENGTH CADENSOR_LONG_TESTS count)
    math(EXPR cost "1000 * (${count} - ${rank})")
    set_tests_properties(${name} PROPERTIES COST ${cost})
  endif()
endfunction()

# A test that reads files of the checkout without ctest's CADENSOR_SOURCE_DIR
# finds them relative to its own program (Tests/Support/SourceDir.h): an
# absolute path in a compile would make every clone miss the compiler cache.
function(cadensor_test_finds_sources target)
  file(RELATIVE_PATH fromExe "${PROJECT_BINARY_DIR}/tests" "${PROJECT_SOURCE_DIR}")
  target_compile_definitions(${target} PRIVATE CADENSOR_SOURCE_FROM_EXE="${fromExe}")
endfunction()

# Batch compilation. Every library and program compiles its C++ files in
# batches of CADENSOR_UNITY_BATCH_SIZE, one generated file each that includes
# them, so the heavy headers are parsed once a batch. The generated files
# name their sources by relative paths, so ccache (with its base directory
# at the checkout) reuses what a clone in another folder compiled; CMake's
# own unity build writes absolute paths.
option(CADENSOR_UNITY "Compile each target's files in batches (faster cold builds)" OFF)
set(CADENSOR_UNITY_BATCH_SIZE 16 CACHE STRING "Files in one batch")

function(cadensor_unity_target target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(sourceDir ${target} SOURCE_DIR)
  get_target_property(binaryDir ${target} BINARY_DIR)
  set(cpp "")
  set(kept "")
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.cpp$" AND NOT source MATCHES "^\\$<")
      if(NOT IS_ABSOLUTE "${source}")
        set(source "${sourceDir}/${source}")
      endif()
      list(APPEND cpp "${source}")
    else()
      list(APPEND kept "${source}")
    endif()
  endforeach()
  list(LENGTH cpp count)
  if(count LESS 2)
    return()
  endif()
  set(dir "${binaryDir}/unity/${target}")
  set(units "")
  set(content "")
  set(inBatch 0)
  set(index 0)
  foreach(source IN LISTS cpp)
    file(RELATIVE_PATH relative "${dir}" "${source}")
    string(APPEND content "#include \"${relative}\"\n")
    math(EXPR inBatch "${inBatch} + 1")
    if(inBatch EQUAL CADENSOR_UNITY_BATCH_SIZE)
      file(CONFIGURE OUTPUT "${dir}/batch_${index}.cpp" CONTENT "${content}" @ONLY)
      list(APPEND units "${dir}/batch_${index}.cpp")
      math(EXPR index "${index} + 1")
      set(content "")
      set(inBatch 0)
    endif()
  endforeach()
  if(inBatch GREATER 0)
    file(CONFIGURE OUTPUT "${dir}/batch_${index}.cpp" CONTENT "${content}" @ONLY)
    list(APPEND units "${dir}/batch_${index}.cpp")
  endif()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${units})
  # A file included into a batch counts as a header to g++, which then warns
  # about every class that holds a type of the file's anonymous namespace.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

# Called once at the end of the top-level list file.
function(cadensor_unity_all dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    cadensor_unity_target(${target})
  endforeach()
  get_property(subdirectories DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    cadensor_unity_all("${subdirectory}")
  endforeach()
endfunction()
