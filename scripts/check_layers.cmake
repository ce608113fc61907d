# cmake -DROOT=REPOSITORY -P check_layers.cmake
# Holds every #include of src/ and include/ against the layers: a folder's target may depend only on targets of its own
# layer or of those below it (CORVANA_LAYERS in cmake/Targets.cmake) and none that depends on it in turn, and a file may
# include only the headers of its own folder and of the folders its target depends on, directly or through others; a
# target depends on no folder whose headers its own files don't include. A format's decoder and its encoder, sibling
# folders, see nothing of each other. Only the layers from api up see the public headers, and those include nothing but
# each other, and below api no file names their namespaces. Of the codecs and containers, a factory's client
# (CORVANA_FACTORY_CLIENTS) includes only the targets that it names, and names no stream type but its own
# (CORVANA_CLIENT_TYPES) outside the files that say why (CORVANA_TYPE_NAMING_SOURCES). Each folder that holds sources is
# a target of its own. An include is written in quotes as its path from src/ (or include/), never found beside the
# including file, where the compiler looks first and no include path binds it; outside src/, no include steps up through
# `..`. No folder is named utils, misc or the like, and a folder of tests stands where the folder that it tests does. No
# include stands within a processor variant's scope, no build file chooses instructions or fast-math for a file or the
# build, and no code uses an estimated reciprocal. Outside the allocators, no code writes new or delete, and outside
# the functions that sleep, none sleeps. Lists every crossing and fails if there is one. The build runs it before it
# compiles a folder.
cmake_minimum_required(VERSION 3.25)
get_filename_component(ROOT ${ROOT} ABSOLUTE)
if(NOT DEFINED TARGETS)
    set(TARGETS ${CMAKE_CURRENT_LIST_DIR}/../cmake/Targets.cmake)
endif()
set(PROJECT_SOURCE_DIR ${ROOT})
set(PROJECT_BINARY_DIR ${ROOT}/build)
include(${TARGETS})

# Each folder's CMakeLists.txt runs with the build's commands replaced; corvana_library records the folder's target.
set(targets)
function(corvana_library)
    cmake_parse_arguments(ARG "" "" "SOURCES;VARIANT_SOURCES;DEPENDS" ${ARGN})
    _corvana_folder_name(src name)
    file(RELATIVE_PATH folder ${ROOT}/src ${CMAKE_CURRENT_SOURCE_DIR})
    set(targets ${targets} ${name} PARENT_SCOPE)
    set(folder_of_${name} ${folder} PARENT_SCOPE)
    set(target_of_${folder} ${name} PARENT_SCOPE)
    set(depends_of_${name} ${ARG_DEPENDS} PARENT_SCOPE)
endfunction()
# A folder that builds its target by hand (the shared library's) is known by its first target.
function(add_library name)
    file(RELATIVE_PATH folder ${ROOT}/src ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT DEFINED target_of_${folder})
        set(targets ${targets} ${name} PARENT_SCOPE)
        set(folder_of_${name} ${folder} PARENT_SCOPE)
        set(target_of_${folder} ${name} PARENT_SCOPE)
    endif()
endfunction()
function(target_link_libraries name scope)
    if(DEFINED folder_of_${name})
        set(depends_of_${name} ${depends_of_${name}} ${ARGN} PARENT_SCOPE)
    endif()
endfunction()
foreach(command add_executable add_custom_target add_dependencies find_package find_library
                pkg_check_modules target_sources target_include_directories target_link_options
                target_compile_definitions target_compile_features target_compile_options set_target_properties
                set_property set_source_files_properties)
    cmake_language(EVAL CODE "function(${command})\nendfunction()")
endforeach()

file(GLOB_RECURSE lists ${ROOT}/src/*/CMakeLists.txt)
foreach(list ${lists})
    get_filename_component(CMAKE_CURRENT_SOURCE_DIR ${list} DIRECTORY)
    set(CMAKE_CURRENT_LIST_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    include(${list})
endforeach()

set(crossings 0)
macro(crossing text)
    message("${text}")
    math(EXPR crossings "${crossings} + 1")
endmacro()

# The layer of a folder: its position in CORVANA_LAYERS, 0 at the top.
function(layer_of folder result)
    string(REGEX REPLACE "/.*" "" top ${folder})
    list(FIND CORVANA_LAYERS ${top} index)
    set(${result} ${index} PARENT_SCOPE)
endfunction()

foreach(target ${targets})
    layer_of(${folder_of_${target}} layer)
    if(layer EQUAL -1)
        crossing("${target}: ${folder_of_${target}} is in no layer")
    endif()
    foreach(dependency ${depends_of_${target}})
        if(DEFINED folder_of_${dependency})
            layer_of(${folder_of_${dependency}} below)
            if(below LESS layer)
                crossing("${target} depends on ${dependency}, a layer above it")
            endif()
        endif()
    endforeach()
endforeach()

# What each target sees: itself and all it depends on, through others too.
foreach(target ${targets})
    set(seen ${target})
    set(pending ${target})
    while(pending)
        list(POP_FRONT pending next)
        foreach(dependency ${depends_of_${next}})
            if(DEFINED folder_of_${dependency} AND NOT dependency IN_LIST seen)
                list(APPEND seen ${dependency})
                list(APPEND pending ${dependency})
            endif()
        endforeach()
    endwhile()
    set(sees_${target} ${seen})
endforeach()

# A folder stands above the folders that it depends on: two that depend on each other, directly or through others, are
# one folder, and the boundary between them binds nothing.
foreach(target ${targets})
    foreach(dependency ${depends_of_${target}})
        if(DEFINED folder_of_${dependency} AND target IN_LIST sees_${dependency})
            crossing("${target} depends on ${dependency}, which depends on ${target} in turn")
        endif()
    endforeach()
endforeach()

# What a format's decoder and its encoder share stands in a folder beneath both, so that no target of the one sees one
# of the other: sibling folders named decoder and encoder, decoding and encoding, or NAMEdec and NAMEenc.
function(targets_within root result)
    set(within)
    foreach(target ${targets})
        if(folder_of_${target} STREQUAL root OR folder_of_${target} MATCHES "^${root}/")
            list(APPEND within ${target})
        endif()
    endforeach()
    set(${result} ${within} PARENT_SCOPE)
endfunction()
foreach(target ${targets})
    if(NOT folder_of_${target} MATCHES "^(.*)dec(|oder|oding)$")
        continue()
    endif()
    set(encoding ${CMAKE_MATCH_1}enc${CMAKE_MATCH_2})
    if(NOT DEFINED target_of_${encoding})
        continue()
    endif()
    targets_within(${folder_of_${target}} decoders)
    targets_within(${encoding} encoders)
    # One crossing for each way, named by the first target that sees across.
    foreach(sides "decoders;encoders" "encoders;decoders")
        list(GET sides 0 one)
        list(GET sides 1 other)
        set(found FALSE)
        foreach(seer ${${one}})
            foreach(seen ${${other}})
                if(NOT found AND seen IN_LIST sees_${seer})
                    crossing("${seer} sees ${seen}, which codes the other way: what both need goes in a folder beneath both")
                    set(found TRUE)
                endif()
            endforeach()
        endforeach()
    endforeach()
endforeach()

# The target of the innermost folder that holds `path` (relative to src/), or nothing.
function(owner_of path result)
    get_filename_component(folder ${path} DIRECTORY)
    while(folder AND NOT DEFINED target_of_${folder})
        get_filename_component(folder ${folder} DIRECTORY)
    endwhile()
    if(folder)
        set(${result} ${target_of_${folder}} PARENT_SCOPE)
    else()
        set(${result} "" PARENT_SCOPE)
    endif()
endfunction()

# Each source is read once: its lines that hold a word that some rule looks for, in order, from which each rule below
# takes those that it holds to.
set(include_pattern "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
set(system_include_pattern "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")

# A file includes by its path from src/ the headers of its own folder and of those that its target sees, and only from
# the layers that see them the public ones; a factory's client includes the pieces only through the factory.
macro(hold_includes)
    foreach(line ${lines})
        # The include paths find one of the library's own headers in angle brackets as well, out of this check's sight.
        if(line MATCHES "${system_include_pattern}")
            set(header ${CMAKE_MATCH_1})
            set(own ${ROOT}/src/${header})
            if(EXISTS ${ROOT}/include/${header} OR (EXISTS ${own} AND NOT IS_DIRECTORY ${own}))
                crossing("src/${source} includes <${header}>, one of the library's own headers, as a system header")
            endif()
            continue()
        elseif(NOT line MATCHES "${include_pattern}")
            continue()
        endif()
        set(header ${CMAKE_MATCH_1})
        if(header MATCHES "^corvana/")
            if(NOT top IN_LIST CORVANA_PUBLIC_LAYERS)
                crossing("src/${source} includes the public ${header}, which ${top} doesn't see")
            endif()
            continue()
        endif()
        # The compiler looks first in the including file's own folder, where the build's include paths don't bind it.
        if(header MATCHES "(^|/)\\.\\.?/")
            crossing("src/${source} includes ${header} through a relative path")
            continue()
        elseif(NOT EXISTS ${ROOT}/src/${header} AND EXISTS ${ROOT}/src/${folder}/${header})
            crossing("src/${source} includes ${header} from its own folder, not by its path from src/")
            continue()
        elseif(NOT EXISTS ${ROOT}/src/${header})
            crossing("src/${source} includes ${header}, which src/ doesn't hold")
            continue()
        endif()
        owner_of(${header} holder)
        list(APPEND includes_of_${owner} ${holder})
        if(NOT holder IN_LIST sees_${owner})
            crossing("src/${source} includes ${header} of ${holder}, which ${owner} doesn't depend on")
        elseif(owner IN_LIST CORVANA_FACTORY_CLIENTS AND NOT holder STREQUAL owner
               AND NOT holder IN_LIST depends_of_${owner})
            string(REGEX REPLACE "/.*" "" holder_top ${folder_of_${holder}})
            if(holder_top IN_LIST CORVANA_PIECE_LAYERS)
                crossing("src/${source} includes ${header} of ${holder}, which ${owner} reaches only through a factory")
            endif()
        endif()
    endforeach()
endmacro()

# A declaration of its own would let a layer below api know a public object without including its header.
set(public_namespace "kovix::(codecs|corvana)|namespace[ \t]+(kovix::)?(codecs|corvana)([ \t{:]|$)")
macro(hold_public_names)
    foreach(line ${lines})
        if(line MATCHES "${public_namespace}")
            string(REGEX MATCH "(codecs|corvana)" name "${line}")
            crossing("src/${source} names the public objects' namespace ${name}, which ${top} doesn't see")
        endif()
    endforeach()
endmacro()

macro(hold_stream_types)
    foreach(line ${lines})
        if(NOT line MATCHES "Stream(Sub)?Type")
            continue()
        elseif(line MATCHES "using namespace Stream(Sub)?Type")
            crossing("src/${source} uses the names of every stream type, which ${owner} asks of the pieces")
        endif()
        string(REGEX MATCHALL "Stream(Sub)?Type::[A-Za-z0-9_]+" names "${line}")
        foreach(name ${names})
            string(REGEX REPLACE ".*::" "" type ${name})
            if(NOT type IN_LIST CORVANA_CLIENT_TYPES)
                crossing("src/${source} names ${name}, which ${owner} asks of the piece that knows it")
            endif()
        endforeach()
    endforeach()
endmacro()

# What is made on the heap has an owner that frees it: a public object its Ref, which alone deletes it and whose
# factory alone makes one, anything else a container or a smart pointer made by make_unique or make_shared. A new or a
# delete written elsewhere is an owner by hand. Only the allocators and the buffers that report a failed allocation as
# a status (CORVANA_ALLOCATING_SOURCES) write them; strings and comments are passed over.
set(heap_pattern "(^|[^A-Za-z0-9_])((new|delete)([ \t]+[A-Za-z_:(]+|[ \t]*[[(]))")
macro(hold_heap)
    foreach(line ${lines})
        if(NOT line MATCHES "new|delete")
            continue()
        endif()
        string(REGEX REPLACE "\"([^\"\\]|\\\\.)*\"" "\"\"" code "${line}")
        string(REGEX REPLACE "//.*" "" code "${code}")
        if(code MATCHES "${heap_pattern}")
            crossing("src/${source} writes ${CMAKE_MATCH_3} outside the allocators: Ref, a container or make_unique owns")
        endif()
    endforeach()
endmacro()

# A thread that waits for another waits on a condition variable with a predicate, woken when the state changes; a
# sleep or a yield in a loop polls, late or spinning. Only the functions that sleep on a host's request, and the
# measure of the processor's clock over a fixed time, sleep (CORVANA_SLEEPING_SOURCES).
set(sleep_pattern "this_thread::(sleep_for|sleep_until|yield)|(^|[^A-Za-z0-9_])(usleep|nanosleep|sched_yield)[ \t]*\\(")
macro(hold_sleeps)
    foreach(line ${lines})
        if(line MATCHES "${sleep_pattern}")
            crossing("src/${source} calls ${CMAKE_MATCH_0}: a thread waits on a condition, never by sleeping")
        endif()
    endforeach()
endmacro()

# Every processor variant gives the bytes of the generic one, and the instructions of one are chosen for its own code
# alone. An include within the scope of a variant's instructions compiles the inline functions that it brings with
# them, and the linker may keep that copy for every caller, where an older processor traps. Estimated reciprocals
# differ between variants.
macro(hold_variant_scopes)
    set(in_variant FALSE)
    foreach(line ${lines})
        if(line MATCHES "^[ \t]*KVX_(VARIANT|AVX2)_BEGIN")
            set(in_variant TRUE)
        elseif(line MATCHES "^[ \t]*KVX_(VARIANT|AVX2)_END")
            set(in_variant FALSE)
        elseif(line MATCHES "_mm[0-9]*_(rcp|rsqrt)[a-z0-9_]*")
            crossing("src/${source} uses ${CMAKE_MATCH_0}, an estimate that differs between processors")
        elseif(in_variant AND (line MATCHES "${include_pattern}" OR line MATCHES "${system_include_pattern}"))
            string(STRIP "${line}" line)
            crossing("src/${source} has ${line} within a variant's scope")
        endif()
    endforeach()
endmacro()

file(GLOB_RECURSE sources RELATIVE ${ROOT}/src ${ROOT}/src/*.cpp ${ROOT}/src/*.h)
foreach(source ${sources})
    owner_of(${source} owner)
    get_filename_component(folder ${source} DIRECTORY)
    # The words of the rules that hold for this source, with no groups, as a pattern has at most nine.
    set(words "^[ \t]*#[ \t]*include" "KVX_" "_mm[0-9]*_r")
    set(top "")
    if(owner)
        layer_of(${folder_of_${owner}} layer)
        list(GET CORVANA_LAYERS ${layer} top)
        if(NOT top IN_LIST CORVANA_PUBLIC_LAYERS)
            list(APPEND words "kovix::" "namespace")
        endif()
        if(owner IN_LIST CORVANA_FACTORY_CLIENTS AND NOT source IN_LIST CORVANA_TYPE_NAMING_SOURCES)
            list(APPEND words "Stream")
        endif()
    endif()
    if(NOT source IN_LIST CORVANA_ALLOCATING_SOURCES)
        list(APPEND words "new" "delete")
    endif()
    if(NOT source IN_LIST CORVANA_SLEEPING_SOURCES)
        list(APPEND words "sleep" "yield")
    endif()
    list(JOIN words "|" words)
    file(STRINGS ${ROOT}/src/${source} lines REGEX "${words}")

    if(NOT owner)
        crossing("src/${source} is in no folder's target")
    else()
        if(NOT folder STREQUAL folder_of_${owner})
            list(APPEND untargeted src/${folder})
        endif()
        hold_includes()
        if(NOT top IN_LIST CORVANA_PUBLIC_LAYERS)
            hold_public_names()
        endif()
        if(owner IN_LIST CORVANA_FACTORY_CLIENTS AND NOT source IN_LIST CORVANA_TYPE_NAMING_SOURCES)
            hold_stream_types()
        endif()
    endif()
    if(NOT source IN_LIST CORVANA_ALLOCATING_SOURCES)
        hold_heap()
    endif()
    if(NOT source IN_LIST CORVANA_SLEEPING_SOURCES)
        hold_sleeps()
    endif()
    hold_variant_scopes()
endforeach()

# A folder that holds sources is a target of its own, so that the build binds its includes and the layers order its
# dependencies.
list(REMOVE_DUPLICATES untargeted)
foreach(folder ${untargeted})
    crossing("${folder} holds sources but is no target of its own")
endforeach()

# A dependency whose headers a folder's files don't include serves only the folders that depend on it, or none: it lets
# the folder see and link more than it needs, and hides what those others need. One on a layer above is named above.
foreach(target ${targets})
    layer_of(${folder_of_${target}} layer)
    foreach(dependency ${depends_of_${target}})
        if(DEFINED folder_of_${dependency} AND NOT dependency IN_LIST includes_of_${target})
            layer_of(${folder_of_${dependency}} below)
            if(NOT below LESS layer)
                crossing("${target} depends on ${dependency}, none of whose headers it includes")
            endif()
        endif()
    endforeach()
endforeach()

file(GLOB public RELATIVE ${ROOT}/include ${ROOT}/include/corvana/*.h)
foreach(header ${public})
    file(STRINGS ${ROOT}/include/${header} includes REGEX ${include_pattern})
    foreach(line ${includes})
        string(REGEX REPLACE "${include_pattern}.*" "\\1" included "${line}")
        if(NOT included MATCHES "^corvana/")
            crossing("include/${header} includes ${included}, which hosts don't have")
        endif()
    endforeach()
endforeach()

# Outside src/, a file may include its neighbours by name, and anything else by its path from the folder on the
# include path: a step up is a reach that no include path shows.
file(GLOB_RECURSE others RELATIVE ${ROOT} ${ROOT}/tests/*.cpp ${ROOT}/tests/*.h ${ROOT}/fuzz/*.cpp ${ROOT}/fuzz/*.h
     ${ROOT}/examples/*.cpp ${ROOT}/examples/*.h ${ROOT}/bench/*.cpp ${ROOT}/bench/*.h)
foreach(source ${others})
    file(STRINGS ${ROOT}/${source} includes REGEX ${include_pattern})
    foreach(line ${includes})
        string(REGEX REPLACE "${include_pattern}.*" "\\1" header "${line}")
        if(header MATCHES "(^|/)\\.\\.?/")
            crossing("${source} includes ${header} through a relative path")
        endif()
    endforeach()
endforeach()

# The tests mirror what they test: a folder of tests/ stands where the folder it tests stands in src/, or bears the name
# of a folder beside src/ (docs, fuzz, scripts). support/ holds the helpers that they share, and jobs/ the whole jobs.
file(GLOB_RECURSE test_lists RELATIVE ${ROOT}/tests ${ROOT}/tests/*/CMakeLists.txt)
foreach(list ${test_lists})
    get_filename_component(folder ${list} DIRECTORY)
    if(folder MATCHES "^(support|jobs)(/|$)" OR IS_DIRECTORY ${ROOT}/src/${folder})
        continue()
    elseif(NOT folder MATCHES "/" AND NOT folder MATCHES "^(src|tests|build.*)$" AND IS_DIRECTORY ${ROOT}/${folder})
        continue()
    endif()
    crossing("tests/${folder} mirrors no folder of src/ nor one beside it")
endforeach()

# A large folder is divided by the format's own concepts, and a name such as utils or part1 says none.
file(GLOB_RECURSE folders LIST_DIRECTORIES true RELATIVE ${ROOT} ${ROOT}/src/* ${ROOT}/include/*)
foreach(folder ${folders})
    get_filename_component(name ${folder} NAME)
    if(IS_DIRECTORY ${ROOT}/${folder} AND name MATCHES "^(utils?|misc|common[0-9]*|part[0-9]+)$")
        crossing("${folder} is named ${name}, which says nothing of what it holds")
    endif()
endforeach()

# A flag that chooses instructions for a whole file or the build, fast-math too, lets the linker keep code that an older
# processor traps on, and gives other bytes than the variants.
file(GLOB_RECURSE build_files ${ROOT}/src/*/CMakeLists.txt ${ROOT}/cmake/*.cmake)
if(EXISTS ${ROOT}/CMakeLists.txt)
    list(APPEND build_files ${ROOT}/CMakeLists.txt)
endif()
set(flag_pattern "(-march=|-m(avx|sse|ssse|fma|bmi|f16c|popcnt|lzcnt)[a-z0-9.]*")
string(APPEND flag_pattern "|-Ofast|-ffast-math|-freciprocal-math|-funsafe-math-optimizations)")
foreach(build_file ${build_files})
    file(STRINGS ${build_file} lines REGEX "${flag_pattern}")
    foreach(line ${lines})
        string(REGEX MATCH "${flag_pattern}" flag "${line}")
        file(RELATIVE_PATH shown ${ROOT} ${build_file})
        crossing("${shown} sets ${flag}, which variants and processors don't share")
    endforeach()
endforeach()

list(LENGTH targets count)
if(crossings GREATER 0)
    message(FATAL_ERROR "${crossings} crossings of the layers among the ${count} folders")
endif()
message("The ${count} folders keep to their layers")
