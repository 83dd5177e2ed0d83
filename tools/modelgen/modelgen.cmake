# velmora_model(<target> SCHEMAS <files...> [GENERATED_ONLY] [LIB <name>] [SOURCES ...]
#               [DEPS ...] [PUBLIC_DEPS ...])
#   A static library holding the C++ that tools/modelgen generates from the schema files
#   (plus the library's own src/*.cpp). Generated files live in the build tree only; each is
#   rewritten only when its content changes, so a schema edit recompiles only what it touches.
#   LIB names the header directory (velmora/<LIB>/model) of a target whose directory is not
#   called velmora-<lib> (the program's own model in desktop/velmora/model).

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(VELMORA_MODELGEN_DIR ${CMAKE_CURRENT_LIST_DIR})

function(velmora_model target)
  cmake_parse_arguments(ARG "GENERATED_ONLY" "LIB" "SCHEMAS;SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  # Headers go under velmora/<lib>/model, <lib> from the library's directory (velmora-<lib>).
  get_filename_component(dir_name ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  string(REGEX REPLACE "^velmora-" "" lib ${dir_name})
  string(REPLACE "-" "_" lib ${lib})
  if(ARG_LIB)
    set(lib ${ARG_LIB})
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated-${target})
  set(outputs ${out}/velmora/${lib}/model/types.hpp ${out}/src/model_types.cpp)
  set(generated_sources ${out}/src/model_types.cpp)
  set(schema_paths)
  foreach(schema IN LISTS ARG_SCHEMAS)
    get_filename_component(stem ${schema} NAME_WE)
    get_filename_component(path ${schema} ABSOLUTE)
    list(APPEND schema_paths ${path})
    list(APPEND outputs ${out}/velmora/${lib}/model/${stem}.hpp)
    foreach(part core arbitrary json builders)
      list(APPEND outputs ${out}/src/${stem}_${part}.cpp)
      list(APPEND generated_sources ${out}/src/${stem}_${part}.cpp)
    endforeach()
  endforeach()
  # Any schema may import any other: depend on all of them (unchanged outputs are not rewritten).
  file(GLOB_RECURSE all_schemas CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/desktop/*.model)
  file(GLOB generator_files ${VELMORA_MODELGEN_DIR}/*.py)
  # The first schema's namespace holds the list of the library's types.
  list(GET ARG_SCHEMAS 0 first_schema)
  file(STRINGS ${first_schema} ns_line REGEX "^namespace " LIMIT_COUNT 1)
  string(REGEX REPLACE "^namespace +([A-Za-z0-9_:]+) *;.*" "\\1" ns ${ns_line})
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${Python3_EXECUTABLE} ${VELMORA_MODELGEN_DIR}/modelgen.py
            --root ${CMAKE_SOURCE_DIR} --out ${out} --aggregate ${ns}::model_types ${schema_paths}
    DEPENDS ${all_schemas} ${generator_files}
    COMMENT "Generating the model of ${target}"
    VERBATIM)
  if(NOT ARG_SOURCES AND NOT ARG_GENERATED_ONLY)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  endif()
  velmora_library(${target} SOURCES ${ARG_SOURCES} ${generated_sources}
                  DEPS ${ARG_DEPS} PUBLIC_DEPS velmora-model ${ARG_PUBLIC_DEPS})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_include_directories(${target} PUBLIC ${out})
endfunction()
