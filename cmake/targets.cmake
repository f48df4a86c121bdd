# The kinds of target that the project is made of.

# Modules lie at the same path from the program in the build tree and under an install prefix.
set(SORVEL_MODULE_DIR lib/sorvel)

# sorvel_library(NAME [EXCLUDE regex] [LINKS target...])
# A static library of the sources below the current folder.
function(sorvel_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "EXCLUDE" "LINKS")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} *.cpp)
  if(arg_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX ${arg_EXCLUDE})
  endif()
  if(NOT sources)
    file(CONFIGURE OUTPUT empty.cpp CONTENT "")
    set(sources ${CMAKE_CURRENT_BINARY_DIR}/empty.cpp)
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${arg_LINKS})
endfunction()

# sorvel_module(NAME OF library [EXCLUDE regex] LINKS target...)
# The loadable module NAME (see platform/os/module.h), made of the sources in `module/` below the
# current folder. `library` is the rest of that layer, which opens it.
function(sorvel_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OF;EXCLUDE" "LINKS")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} module/*.cpp)
  if(arg_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX ${arg_EXCLUDE})
  endif()
  add_library(${name}-module MODULE ${sources})
  target_link_libraries(${name}-module PRIVATE ${arg_OF} ${arg_LINKS})
  target_link_options(${name}-module PRIVATE LINKER:--exclude-libs,ALL)
  if(NOT SORVEL_SANITIZERS)
    target_link_options(${name}-module PRIVATE LINKER:--no-undefined)
  endif()
  set_target_properties(${name}-module PROPERTIES PREFIX "" OUTPUT_NAME ${name}
                        LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${SORVEL_MODULE_DIR})
  install(TARGETS ${name}-module LIBRARY DESTINATION ${SORVEL_MODULE_DIR})
  set_property(GLOBAL APPEND PROPERTY SORVEL_MODULES ${name}-module)
endfunction()

# sorvel_embed(TARGET NAMESPACE FILE...)
# Holds each file inside the target. `a-b.txt` becomes `extern const std::string_view a_b_txt` in
# NAMESPACE, which its user declares.
function(sorvel_embed target namespace)
  foreach(file ${ARGN})
    get_filename_component(path ${file} ABSOLUTE)
    get_filename_component(name ${file} NAME)
    string(MAKE_C_IDENTIFIER ${name} name)
    string(TOLOWER ${name} name)
    string(MAKE_C_IDENTIFIER "${namespace}_${name}" symbol)
    file(SIZE ${path} size)
    file(SHA256 ${path} digest)
    set(source ${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}.cpp)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/embedded.cpp.in ${source} @ONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    target_sources(${target} PRIVATE ${source})
  endforeach()
endfunction()
