# Proves that the layer check fails on an upward include: a small tree of two
# modules, the lower of which includes a header of the upper, must be refused,
# and the same tree without that include must pass.
#   cmake -DCHECK=check_includes.cmake -DWORK_DIR=scratch/folder -P upward_include_test.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})
file(WRITE ${WORK_DIR}/CMakeLists.txt "qwk_module(low)\nqwk_module(high DEPS qwk_low)\n")
file(WRITE ${WORK_DIR}/high/high.h "#pragma once\n#include \"low/low.h\"\n")
file(WRITE ${WORK_DIR}/low/low.h "#pragma once\n#include <string>\n")

function(run_check expect_success)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK_DIR} -P ${CHECK}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expect_success AND NOT result EQUAL 0)
    message(FATAL_ERROR "the check refused a sound tree:\n${output}")
  endif()
  if(NOT expect_success)
    if(result EQUAL 0)
      message(FATAL_ERROR "the check passed an upward include:\n${output}")
    endif()
    if(NOT output MATCHES "low/low.cpp: #include \"high/high.h\"")
      message(FATAL_ERROR "the check did not name the upward include:\n${output}")
    endif()
  endif()
endfunction()

run_check(TRUE)
file(WRITE ${WORK_DIR}/low/low.cpp "#include \"low/low.h\"\n#include \"high/high.h\"\n")
run_check(FALSE)
file(WRITE ${WORK_DIR}/low/low.cpp "#include \"low/low.h\"\n#include <sqlite3.h>\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK_DIR} -P ${CHECK}
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
if(result EQUAL 0)
  message(FATAL_ERROR "the check let a module include sqlite3.h outside the store")
endif()
