# Proves that the layer rule holds: the include check refuses an upward
# include, and so does the build itself. A small tree of two modules and a
# program, the lower module of which includes a header of the upper, must be
# refused by the check and must fail to compile even without the check (the
# include roots do not let it find the header), in either spelling; the same
# tree without that include must pass and build.
#   cmake -DCHECK=check_includes.cmake -DMODULES=QwkModules.cmake -DWORK_DIR=scratch/folder
#         -DCXX=compiler -P upward_include_test.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})
set(tree ${WORK_DIR}/src)
file(WRITE ${WORK_DIR}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(layers LANGUAGES CXX)
option(WITH_CHECK \"Run the include check\" ON)
include(${MODULES})
add_subdirectory(src)
add_executable(program src/main.cpp)
target_link_libraries(program PRIVATE qwk_high)
if(WITH_CHECK)
  add_dependencies(program qwk_layer_check)
endif()
")
file(WRITE ${tree}/CMakeLists.txt "if(WITH_CHECK)
  qwk_layer_check(${CHECK})
endif()
qwk_module(low)
qwk_module(high DEPS qwk_low)
")
file(WRITE ${tree}/high/high.h "#pragma once\n#include \"low/low.h\"\ninline int High() { return Low() + 1; }\n")
file(WRITE ${tree}/high/high.cpp "#include \"high/high.h\"\n")
file(WRITE ${tree}/low/low.h "#pragma once\n#include <string>\ninline int Low() { return 1; }\n")
set(sound_low "#include \"low/low.h\"\n")
file(WRITE ${tree}/low/low.cpp "${sound_low}")
file(WRITE ${tree}/main.cpp "#include \"high/high.h\"\nint main() { return High() == 2 ? 0 : 1; }\n")

function(run_check expect_success)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -P ${CHECK}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expect_success AND NOT result EQUAL 0)
    message(FATAL_ERROR "the check refused a sound tree:\n${output}")
  endif()
  if(NOT expect_success AND result EQUAL 0)
    message(FATAL_ERROR "the check passed a faulty tree:\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

# Builds the tree with the include check on or off; `expect` is what the
# output must show when the build is expected to fail, or "" for success.
set(build ${WORK_DIR}/build)
function(run_build with_check expect)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK_DIR} -B ${build} -G Ninja
                          -DCMAKE_CXX_COMPILER=${CXX} -DWITH_CHECK=${with_check}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the scratch tree did not configure:\n${output}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${build}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expect STREQUAL "" AND NOT result EQUAL 0)
    message(FATAL_ERROR "a sound tree did not build (check ${with_check}):\n${output}")
  endif()
  if(NOT expect STREQUAL "")
    if(result EQUAL 0)
      message(FATAL_ERROR "an upward include built (check ${with_check}):\n${output}")
    endif()
    if(NOT output MATCHES "${expect}")
      message(FATAL_ERROR "the failed build does not show '${expect}':\n${output}")
    endif()
  endif()
endfunction()

run_check(TRUE)
run_build(ON "")

foreach(spelling "\"high/high.h\"" "<high/high.h>")
  file(WRITE ${tree}/low/low.cpp "${sound_low}#include ${spelling}\n")
  run_check(FALSE)
  string(REGEX REPLACE "([.])" "[\\1]" pattern "low/low.cpp: #include ${spelling}")
  if(NOT output MATCHES "${pattern}")
    message(FATAL_ERROR "the check did not name the upward include ${spelling}:\n${output}")
  endif()
  run_build(ON "Includes across the layers")
  # Without the check the include roots alone make the compiler refuse it.
  run_build(OFF "high/high.h: No such file or directory|'high/high.h' file not found")
endforeach()

# What only the check can see: a climb out of the folder, a header that
# another module owns, a folder that is no module; from main.cpp as well.
file(WRITE ${tree}/low/low.cpp "${sound_low}")
foreach(fault "low/low.cpp=#include \"../high/high.h\"" "low/low.cpp=#include <sqlite3.h>"
              "main.cpp=#include <sqlite3.h>" "main.cpp=#include \"support/test_support.h\"")
  string(FIND "${fault}" "=" at)
  string(SUBSTRING "${fault}" 0 ${at} file)
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${fault}" ${at} -1 line)
  file(READ ${tree}/${file} before)
  file(WRITE ${tree}/${file} "${line}\n${before}")
  run_check(FALSE)
  run_build(ON "Includes across the layers")
  file(WRITE ${tree}/${file} "${before}")
endforeach()
run_check(TRUE)
