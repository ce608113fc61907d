# cmake -DROOT=REPOSITORY -DSNIPPET=FILE -P check_cmake_snippet.cmake
# Runs a documentation snippet that declares a folder's targets through cmake/Targets.cmake with the build's own commands
# replaced, and fails unless it uses only their keywords and every target that it depends on is the target of a folder.
cmake_minimum_required(VERSION 3.25)
set(PROJECT_SOURCE_DIR ${ROOT})
set(PROJECT_BINARY_DIR ${ROOT}/build)
include(${ROOT}/cmake/Targets.cmake)

# The targets of the folders, named as the build names them.
file(GLOB_RECURSE lists ${ROOT}/src/*/CMakeLists.txt)
set(known)
foreach(list ${lists})
    get_filename_component(CMAKE_CURRENT_SOURCE_DIR ${list} DIRECTORY)
    _corvana_folder_name(src name)
    list(APPEND known ${name})
endforeach()
set(CMAKE_CURRENT_SOURCE_DIR ${ROOT}/src/media/example)

function(target_link_libraries target scope)
    foreach(dependency ${ARGN})
        if(NOT dependency IN_LIST known AND NOT dependency MATCHES "^test_")
            message(FATAL_ERROR "${target} depends on ${dependency}, which no folder builds")
        endif()
    endforeach()
endfunction()
foreach(command add_library add_executable add_test add_custom_target add_dependencies target_sources
                target_include_directories target_compile_definitions target_compile_options set_target_properties
                set_tests_properties)
    cmake_language(EVAL CODE "function(${command})\nendfunction()")
endforeach()

# The header trees that hold a folder to its layers, and the tests of a program's suites, are made by a configured
# build, not by a script.
function(_corvana_header_tree name result)
    set(${result} "" PARENT_SCOPE)
endfunction()
function(_corvana_test_suites)
endfunction()

macro(cmake_parse_arguments prefix options one_value_keywords multi_value_keywords)
    _cmake_parse_arguments(${prefix} "${options}" "${one_value_keywords}" "${multi_value_keywords}" ${ARGN})
    if(${prefix}_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "Not understood: ${${prefix}_UNPARSED_ARGUMENTS}")
    endif()
endmacro()

include(${SNIPPET})
