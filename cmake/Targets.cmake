# One folder is one target, named after its path: src/media/core is media_core, tests/media/core is test_media_core.

set(CORVANA_VARIANTS 0 1 2 3 4)  # generic, SSE3, SSSE3, SSE4.1, AVX

# Adds every folder at or below `root` that has a CMakeLists.txt.
function(corvana_add_folders root)
    file(GLOB_RECURSE lists CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${root}/CMakeLists.txt)
    foreach(list ${lists})
        get_filename_component(folder ${list} DIRECTORY)
        add_subdirectory(${folder})
    endforeach()
endfunction()

function(_corvana_folder_name root result)
    file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR}/${root} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE "/" "_" name ${path})
    set(${result} ${name} PARENT_SCOPE)
endfunction()

# The layers of src/, from the top: a folder includes only from its own layer and those below it, through the targets
# that it depends on. The public headers stand beside api: the layers from api up see them, media and below don't.
set(CORVANA_LAYERS engine presets containers adapters metadata api media primitives base)
set(CORVANA_PUBLIC_LAYERS engine presets containers adapters metadata api)
# The layers that run a job behind the public API: the whole jobs of tests/jobs reach them only through it, as a host
# does. The other folders of src/, the pieces of media and the primitives, the named presets and the tags, may make
# their fixtures and judge their outputs.
set(CORVANA_JOB_LAYERS engine containers adapters api)
# The targets that make the codecs and containers, and so depend on them all. They know the pieces by their adapters
# and containers, and include nothing of media/: what a sample's bytes say of their format, the piece tells.
set(CORVANA_FACTORIES engine_components)
# Targets that know codecs and containers only as their factories make them, and by what the pieces declare: of the
# layers that hold the pieces, they include only the targets that they name themselves, not those that reach them
# through a factory. Every target that sees a factory is one: the engine, and the exported functions above it.
set(CORVANA_FACTORY_CLIENTS engine engine_exports)
set(CORVANA_PIECE_LAYERS containers adapters media)
# Of those layers, a factory's client depends only on the core of the media folders, for the descriptions of colour and
# display and the defaults of streams that every piece shares.
set(CORVANA_CLIENT_PIECES media_core)
# Of the adapters, a container sees only the bridge between the public objects and the media classes: a codec's
# adapter serves the factories alone, and what a container shares with a codec, as the Vorbis stream's headers, stands
# beneath both, so that a container links no codec.
set(CORVANA_CONTAINER_ADAPTERS adapters_bridge)
# A piece of media/ (media/NAME, or media/audio/NAME and media/video/NAME, where the folders of one family stand) keeps
# the folders within it to itself: of another piece, a piece sees its headers, whose one parser each every reader and
# writer of the format calls, and a decoder or an encoder whole, not the parts beneath them. Two pieces lend parts,
# each to one borrower, named in pairs: the H.26x family its macroblock layer to MPEG-4 video, whose short header is
# H.263's, and MPEG systems its frame constructors to AVI, which cuts its sound into frames with them.
set(CORVANA_MEDIA_FAMILIES audio video)
set(CORVANA_LENT_PARTS media/h26x/macroblock media/mpeg4 media/systems/frames media/avi)
# The containers, and the folders of media/ that read and write their formats, know the codings that they carry by
# the headers beneath the codecs, and link no decoder or encoder but the AAC decoder: only a decoder finds the rate and
# the channels that SBR and parametric stereo play at where no header tells of them, and only parsing a raw data block
# of an ADTS frame without protection tells where it ends.
set(CORVANA_MEDIA_CONTAINERS media/avi media/index media/mp4 media/riff media/systems)
set(CORVANA_CONTAINER_CODERS media_audio_aac_decoder)
# The readers of bits, boxes and elements, with which the pieces read the syntax of their formats: a factory's client
# that read a format with them would know the format beside its piece, so it asks the piece what the bytes say.
set(CORVANA_SYNTAX_READERS primitives_bitstream)
# Of the stream types, a factory's client names only its own: the uncompressed forms, the unknown type and the streams
# of transport packets that it routes. What the type of a codec or a container means, it asks of the piece that knows
# it. These files name others still: the tables of extensions and first bytes, the PCM family's sizes, the types that
# a host may push, the elementary files, the duration of a bare AAC access unit, and the transport stream's packets.
set(CORVANA_CLIENT_TYPES Unknown None Lpcm UncompressedVideo MpegTsPackets MpegPsiPackets)
set(CORVANA_TYPE_NAMING_SOURCES engine/connections.cpp engine/descriptions.cpp engine/file_extensions.cpp
    engine/input.cpp engine/input_block.cpp engine/output.cpp)
# The outside libraries that the build links, by the names of their files or of their modules of pkg-config, each with
# a folder that wraps it, in pairs: the others reach a library through its folder. Of the codecs' libraries, the VP8
# codec's is its adapter's alone, as the Vorbis encoder's is; the Vorbis stream's headers, which the containers read
# too, are read with libvorbis beneath the codecs.
set(CORVANA_OUTSIDE_LIBRARIES Threads::Threads base Threads::Threads media_core Threads::Threads primitives_dispatch
    dl adapters_pictures TBB::tbb media_video webm containers_webm vorbis media_audio_vorbis ogg media_audio_vorbis
    vorbisenc adapters_vorbis vpx adapters_vp8)
# The sources that write new or delete: the reference count of the public objects and their factory, the aligned
# allocator, and the buffers whose allocation may fail without an exception.
set(CORVANA_ALLOCATING_SOURCES api/reference_imp.h primitives/memory/aligned_memory.h media/core/media_data.cpp
    media/core/video_data.cpp)
# The sources that sleep: the sleeps that a host asks for, and the measure of the processor's clock.
set(CORVANA_SLEEPING_SOURCES base/threading.cpp media/core/system.cpp primitives/dispatch/cpu_info.cpp)

# The build holds the includes and the dependencies to the layers (scripts/check_layers.cmake) before it compiles a
# folder: the include paths alone don't bind a file that the compiler finds beside the including one, nor a dependency
# on a layer above. The check runs again when a source, a list of the folders or the layers change.
function(corvana_layer_check)
    file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/* ${PROJECT_SOURCE_DIR}/include/*
         ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.h ${PROJECT_SOURCE_DIR}/fuzz/*.cpp
         ${PROJECT_SOURCE_DIR}/fuzz/*.h ${PROJECT_SOURCE_DIR}/examples/*.cpp ${PROJECT_SOURCE_DIR}/examples/*.h
         ${PROJECT_SOURCE_DIR}/bench/*.cpp ${PROJECT_SOURCE_DIR}/bench/*.h)
    set(checker ${PROJECT_SOURCE_DIR}/scripts/check_layers.cmake)
    set(stamp ${PROJECT_BINARY_DIR}/layers.checked)
    add_custom_command(OUTPUT ${stamp}
                       COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -P ${checker}
                       COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
                       DEPENDS ${inputs} ${checker} ${PROJECT_SOURCE_DIR}/cmake/Targets.cmake
                       COMMENT "Holding the includes to the layers" VERBATIM)
    add_custom_target(layers DEPENDS ${stamp})
endfunction()

# The headers that a folder's target offers, under their paths from src/: a tree of links in the build folder to the
# folder's own headers, without those of the folders below it that are targets of their own. A target sees the trees of
# itself and of what it depends on, so that an include of any other folder fails to compile.
function(_corvana_header_tree name result)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
    set(tree ${PROJECT_BINARY_DIR}/headers/${name})
    file(REMOVE_RECURSE ${tree})
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    file(GLOB_RECURSE lists CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
    foreach(list ${lists})
        get_filename_component(inner ${list} DIRECTORY)
        list(FILTER headers EXCLUDE REGEX "^${inner}/")
    endforeach()
    foreach(header ${headers})
        get_filename_component(parent ${tree}/${folder}/${header} DIRECTORY)
        file(MAKE_DIRECTORY ${parent})
        file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${tree}/${folder}/${header} SYMBOLIC)
    endforeach()
    set(roots ${tree})
    string(REGEX REPLACE "/.*" "" layer ${folder})
    if(layer IN_LIST CORVANA_PUBLIC_LAYERS)
        list(APPEND roots ${PROJECT_SOURCE_DIR}/include)
    endif()
    set_property(GLOBAL APPEND PROPERTY CORVANA_FOLDERS "${name}:${folder}")
    set(${result} ${roots} PARENT_SCOPE)
endfunction()

# corvana_library([SOURCES file...] [VARIANT_SOURCES file...] [DEPENDS target...])
# The folder's static library. VARIANT_SOURCES are compiled once for each processor variant.
function(corvana_library)
    cmake_parse_arguments(ARG "" "" "SOURCES;VARIANT_SOURCES;DEPENDS" ${ARGN})
    _corvana_folder_name(src name)
    _corvana_header_tree(${name} include_roots)
    if(NOT ARG_SOURCES AND NOT ARG_VARIANT_SOURCES)
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${include_roots})
        target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
        return()
    endif()

    if(CORVANA_SANITIZE MATCHES "fuzzer" AND name MATCHES "^(primitives|media)_" AND NOT name MATCHES "avi|mp4|systems")
        # Tracing comparisons finds a container's magic numbers, but only slows a codec down.
        add_compile_options(-fno-sanitize-coverage=trace-cmp)
    endif()
    add_library(${name} STATIC ${ARG_SOURCES})
    add_dependencies(${name} layers)
    target_include_directories(${name} PUBLIC ${include_roots})
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
    if(ARG_VARIANT_SOURCES)
        foreach(variant ${CORVANA_VARIANTS})
            add_library(${name}_v${variant} OBJECT ${ARG_VARIANT_SOURCES})
            target_compile_definitions(${name}_v${variant} PRIVATE KVX_VARIANT=${variant})
            target_include_directories(${name}_v${variant} PRIVATE ${include_roots})
            target_link_libraries(${name}_v${variant} PRIVATE ${ARG_DEPENDS})
            target_sources(${name} PRIVATE $<TARGET_OBJECTS:${name}_v${variant}>)
        endforeach()
    endif()
endfunction()

# corvana_test(SOURCES file... DEPENDS target... [THREADED])
# The folder's test program. THREADED ones also run under the thread sanitizer, and those below tests/primitives also
# on emulated older processors.
function(corvana_test)
    cmake_parse_arguments(ARG "THREADED" "" "SOURCES;DEPENDS" ${ARGN})
    _corvana_folder_name(tests name)
    set(name test_${name})
    add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/leak_suppressions.cpp)
    target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} test_support)
    # A test may look at any folder from its own place; the layers bind the folders of src/.
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
    target_compile_options(${name} PRIVATE -O1)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/test)
    set(labels)
    if(ARG_THREADED)
        if(NOT TARGET threaded_tests)
            add_custom_target(threaded_tests)
        endif()
        add_dependencies(threaded_tests ${name})
        set(labels threaded)
    endif()
    # The limit catches a suite that hangs, far above the longest run (BitRates: 46 s). A sanitizer runs the suites
    # many times slower, BitRates 685 s under the thread sanitizer on a busy machine, and its limit is wider by as much.
    set(timeout 900)
    if(CORVANA_SANITIZE)
        set(timeout 2700)
    endif()
    _corvana_test_suites(${name} ${timeout} ${labels})
endfunction()

# Has ctest, when it starts, register each test suite of the program as a test of its own (cmake/TestSuites.cmake).
function(_corvana_test_suites name timeout)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
    file(GENERATE OUTPUT ${script} CONTENT "include(\"${PROJECT_SOURCE_DIR}/cmake/TestSuites.cmake\")
corvana_test_suites(${name} \"$<TARGET_FILE:${name}>\" \"${CMAKE_CURRENT_BINARY_DIR}\" ${timeout} ${ARGN})
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
