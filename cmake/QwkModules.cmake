# The modules of the system and the layer rule between them. Each module is
# an object library of the .cpp files in its folder, and its headers are
# reached through an include root of its own: a folder in the build tree that
# holds only a link, named after the module, to the module's source folder. A
# module compiles against its own root and the roots of the modules it links
# (DEPS, and theirs), and against nothing else of the source tree, so an
# #include of any other module, "quoted" or <angled>, is not found and fails
# the build. The include check (qwk_layer_check) runs before anything
# compiles and refuses what include paths cannot: "../" paths, the system
# headers that one module owns (sqlite3.h, curses), the program's own file.
include_guard(GLOBAL)

# Runs `script` over the calling folder's source tree at every build, before
# any module compiles; a fault stops the build with the offending lines.
function(qwk_layer_check script)
  add_custom_target(qwk_layer_check ALL
                    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR} -P ${script}
                    COMMENT "Checking that every #include keeps to its layer" VERBATIM)
endfunction()

# qwk_module(name [DEPS qwk_<module> ...] [LIBS library ...])
function(qwk_module name)
  cmake_parse_arguments(M "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  add_library(qwk_${name} OBJECT ${sources})
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${name} ${root}/${name} SYMBOLIC)
  target_include_directories(qwk_${name} PUBLIC ${root})
  target_link_libraries(qwk_${name} PUBLIC ${M_DEPS} ${M_LIBS})
  if(TARGET qwk_layer_check)
    add_dependencies(qwk_${name} qwk_layer_check)
  endif()
endfunction()

# qwk_program(target source DEPS qwk_<module> ...): the program built from
# `source` in this folder with the whole system linked in. Its file may
# include the headers of the DEPS modules only (and not those below them):
# the include check holds it to them.
function(qwk_program target source)
  cmake_parse_arguments(P "" "" "DEPS" ${ARGN})
  add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/${source})
  target_link_libraries(${target} PRIVATE qwkmaint_core)
  if(TARGET qwk_layer_check)
    add_dependencies(${target} qwk_layer_check)
  endif()
endfunction()
