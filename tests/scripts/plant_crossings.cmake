# cmake -DROOT=REPOSITORY -DBESIDE=FOLDER -DCHECKER=check_layers.cmake -P plant_crossings.cmake
# Copies the tree into a folder of its own in FOLDER, plants one crossing of each kind in the copy, and fails unless the
# checker names each of them and nothing else. Runs at the same time in one build each have their copy.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND mktemp -d ${BESIDE}/planted.XXXXXX OUTPUT_VARIABLE COPY OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
file(COPY ${ROOT}/src ${ROOT}/include ${ROOT}/cmake DESTINATION ${COPY})

# Replaces FROM with TO in the copy's FILE.
function(replace_in file from to)
    file(READ ${COPY}/${file} text)
    string(REPLACE "${from}" "${to}" text "${text}")
    file(WRITE ${COPY}/${file} "${text}")
endfunction()

# An include from a layer above, one of a sibling that the folder doesn't depend on, the public headers below api, an
# include of src/ in a public header, a public object that a file below api declares for itself, a codec's header in the
# engine, which has the codecs through its factories only, and one in the exported functions above it, a reader of a
# format's bytes in the engine, a folder that sees the factories without being held to them as their client, a codec's
# type named in the engine, which asks the codec what the type means, and all of them at once, a dependency on a layer
# above, one of the engine on a container whose header it includes, one on a folder below whose headers the folder
# doesn't include, two folders that depend on each other, and the includes that the compiler finds beside the including
# file, where no include path binds them: up through a relative path, from the file's own folder in src/, and up from a
# test; and one of the library's headers in angle brackets, which the include paths find all the same; a folder named
# for no concept, an include within a variant's scope and one within its AVX2 scope, an estimated reciprocal, a flag
# that chooses instructions for a whole folder, a folder of sources without a target of its own, and a folder named
# among those whose sub-folders have none, where all of them have, an encoder that sees the decoder of its format, a
# decoder that sees an encoder through a folder that two formats share, a piece outside a decoder that includes the
# decoder's inner parts, and a folder of tests that mirrors none of src/, beside one that bears the name of a folder
# beside src/; and a new expression outside the allocators, beside the word in a comment, a string, a name and a deleted
# function, a thread that waits by yielding, a status written as a number, a stream type and a code of failure given and
# compared as numbers, a header's sync word outside its parser, beside one in a comment, a processor's instructions
# named outside the primitives, by their header and by an intrinsic, headers that open with no sentence on what they are
# for, in src/ and in tests/, a container that includes a codec's adapter, a container's own settings named in the
# engine, a piece of media that includes the inner parts of another piece, beside one of a family of pieces, a factory
# that reads a format's bytes itself, a factory's header that shows its clients a container, the public objects on a
# piece, whose format every factory's client would know through them, and a container that links a decoder; an outside
# library linked beside the folder that wraps it, the VP8 codec's by the AVI reader, which reads VP8 by the header
# parser of media/vp8, and the Vorbis encoder's among the modules of the Vorbis stream's headers, and one that no folder
# is named to wrap; and a public object's count held by hand, beside a release in a comment and one of a buffer's
# bytes; and a container that links a decoder of a format that has no encoder, and so no folder named for a side,
# beside that format's headers, with the container above it that sees the decoder through it; and a video encoder in a
# decoder's folder; and pieces that the factories make seeing others: a codec's adapter another's, and the base of the
# readers of one sound stream a container, which the readers that stand on it see through it; and a whole job that
# includes the engine, beside a piece of media that makes its fixtures.
file(APPEND ${COPY}/src/base/text.cpp "#include \"media/core/codec.h\"\n")
file(APPEND ${COPY}/src/media/h264dec/h264_video_decoder.cpp "#include \"media/vc1/syntax/picture_header.h\"\n")
file(APPEND ${COPY}/src/primitives/image/zigzag.h "#include \"corvana/text.h\"\n")
file(APPEND ${COPY}/include/corvana/text.h "#include \"base/text.h\"\n")
file(APPEND ${COPY}/src/media/core/ratio.cpp "namespace kovix::codecs {\nclass MediaSample;\n}\n")
file(APPEND ${COPY}/src/engine/stream_copy.cpp "#include \"media/h264/parameter_set_units.h\"\n")
file(APPEND ${COPY}/src/engine/input.cpp "#include \"primitives/bitstream/ebml_element.h\"\n")
file(APPEND ${COPY}/src/engine/exports/exports.cpp "#include \"containers/mp4/mp4_components.h\"\n")
file(WRITE ${COPY}/src/engine/planted/CMakeLists.txt "corvana_library(SOURCES planted.cpp DEPENDS engine_components)\n")
file(WRITE ${COPY}/src/engine/planted/planted.cpp "#include \"engine/components/components.h\"\n")
file(APPEND ${COPY}/src/engine/stream_clock.cpp "static_assert(codecs::StreamType::Vorbis != StreamType::Lpcm);\n")
file(APPEND ${COPY}/src/engine/chain.cpp "namespace kovix::corvana { using namespace StreamType; }\n")
file(APPEND ${COPY}/src/media/jpeg/jpeg_decoder.cpp "#include \"../core/codec.h\"\n")
file(APPEND ${COPY}/src/media/jpeg/headers/segments.cpp "#include \"huffman_table.h\"\n")
file(APPEND ${COPY}/src/metadata/id3/id3v1.cpp "#include <base/text.h>\n")
file(APPEND ${COPY}/src/base/path.cpp "int* planted() { return new int(1); }  // new\n"
     "struct Planted { bool new_one = true; Planted(const Planted&) = delete; };\nconst char* kPlanted = \"a new (one)\";\n")
file(APPEND ${COPY}/src/media/core/codec.cpp "void planted(const bool& ready) { while (!ready) std::this_thread::yield(); }\n")
file(APPEND ${COPY}/src/media/systems/demux/track.cpp "constexpr Status kPlanted = static_cast<Status>(-882);\n"
     "constexpr Status kAlsoPlanted = Status{1};\n")
file(APPEND ${COPY}/src/api/stream_info.cpp "void planted(StreamInfo& info) { info.setStreamType(0x2007); }\n"
     "bool planted(const ErrorInfo& error) { return error.code() == 11; }\n")
file(APPEND ${COPY}/src/containers/elementary/dts_splitter.cpp "constexpr uint32_t kPlantedSync = 0x7FFE8001;\n"
     "// 0x0B77 in a comment\n")
file(APPEND ${COPY}/src/containers/wav/wav_muxer.cpp "#include <immintrin.h>\n")
file(APPEND ${COPY}/src/media/jpeg/component.cpp
     "int planted(const void* bytes) { return _mm_movemask_epi8(_mm_loadu_si128(static_cast<const __m128i_u*>(bytes))); }\n")
file(WRITE ${COPY}/tests/media/jpeg/planted_test.cpp "#include \"../../support/judge.h\"\n")
file(WRITE ${COPY}/tests/media/headers/CMakeLists.txt "")
file(WRITE ${COPY}/tests/cmake/CMakeLists.txt "")
file(MAKE_DIRECTORY ${COPY}/src/media/jpeg/utils)
file(WRITE ${COPY}/src/media/jpeg/markers/marker_codes.h "// The codes of the markers.\n#pragma once\n")
file(WRITE ${COPY}/src/media/core/ratio.h "#pragma once\n")
file(WRITE ${COPY}/tests/support/planted.h "//\n// Planted.\n#pragma once\n")
set(planted "#include <vector>\n__m128 planted(__m128 x) { return _mm_rcp_ps(x); }\n")
replace_in(src/primitives/image/dct8x8.cpp "KVX_VARIANT_BEGIN\n" "KVX_VARIANT_BEGIN\n${planted}")
replace_in(src/primitives/video/h264/byte_lanes_x86.h "KVX_AVX2_BEGIN\n"
           "KVX_AVX2_BEGIN\n#include \"primitives/dispatch/primitive.h\"\n")
file(APPEND ${COPY}/src/primitives/image/CMakeLists.txt "target_compile_options(primitives_image PRIVATE -mavx2)\n")
replace_in(src/primitives/resize/CMakeLists.txt "DEPENDS" "DEPENDS api")
file(APPEND ${COPY}/src/media/h264dec/macroblocks/neighbourhood.cpp "#include \"media/h264dec/pictures/frame.h\"\n")
replace_in(src/media/h264dec/macroblocks/CMakeLists.txt "DEPENDS" "DEPENDS media_h264dec_pictures")
file(APPEND ${COPY}/src/engine/output.cpp "#include \"containers/elementary/mpa_header_frame.h\"\n")
replace_in(src/engine/CMakeLists.txt "DEPENDS" "DEPENDS containers_elementary")
replace_in(src/media/speech/CMakeLists.txt "DEPENDS" "DEPENDS primitives_vision")

file(APPEND ${COPY}/src/media/h264enc/h264_video_encoder.cpp "#include \"media/h264dec/h264_video_decoder.h\"\n")
replace_in(src/media/h264enc/CMakeLists.txt "DEPENDS" "DEPENDS media_h264dec")
file(APPEND ${COPY}/src/media/h26x/h263_coding/picture_header.cpp "#include \"media/h26x/encoding/transform.h\"\n")
replace_in(src/media/h26x/h263_coding/CMakeLists.txt "DEPENDS" "DEPENDS media_h26x_encoding")
file(APPEND ${COPY}/src/adapters/h264_annex_b/picture_counts.cpp
     "#include \"media/h264dec/pictures/decoded_picture_buffer.h\"\n")
replace_in(src/adapters/h264_annex_b/CMakeLists.txt "DEPENDS" "DEPENDS media_h264dec_pictures")

file(APPEND ${COPY}/src/containers/ogg/ogg_muxer.cpp "#include \"adapters/vorbis/vorbis_codecs.h\"\n")
replace_in(src/containers/ogg/CMakeLists.txt "DEPENDS" "DEPENDS adapters_vorbis")

file(APPEND ${COPY}/src/engine/graph.cpp "void planted(codecs::Mpeg2DemuxerParams& settings);\n")

file(APPEND ${COPY}/src/media/avi/riff.cpp "#include \"media/systems/syntax/codes.h\"\n")
file(APPEND ${COPY}/src/media/mp4/box.cpp "#include \"media/audio/aac/sbr/codebooks.h\"\n")
file(APPEND ${COPY}/src/engine/components/demuxers.cpp "#include \"media/h264/nal_unit.h\"\n")
file(APPEND ${COPY}/src/engine/components/components.h "#include \"containers/elementary/mpeg_video_rate.h\"\n")
file(APPEND ${COPY}/src/api/config.cpp "#include \"media/h264/levels.h\"\n")
replace_in(src/api/CMakeLists.txt "DEPENDS base" "DEPENDS base media_h264")
file(APPEND ${COPY}/src/containers/vc1/vc1_demuxer.cpp "#include \"media/vc1/decoder/vc1_video_decoder.h\"\n")
replace_in(src/containers/vc1/CMakeLists.txt "DEPENDS" "DEPENDS media_vc1_decoder")
replace_in(src/media/avi/CMakeLists.txt "media_vp8)" "media_vp8 PkgConfig::VPX)")
replace_in(src/media/audio/vorbis/CMakeLists.txt "GLOBAL vorbis ogg" "GLOBAL vorbis vorbisenc>=1.3 ogg")
replace_in(src/containers/pcm/CMakeLists.txt "DEPENDS" "DEPENDS z")
file(APPEND ${COPY}/src/api/media_sample.cpp "void planted(const Reference* object) { object->retain(); }\n"
     "void planted(ByteWriter& bytes) { bytes.release(); }  // object->release()\n")
file(APPEND ${COPY}/src/media/avi/stream_description.cpp "#include \"media/jpeg/mjpeg_decoder.h\"\n")
replace_in(src/media/avi/CMakeLists.txt "media_index" "media_index media_jpeg")
file(APPEND ${COPY}/src/media/mpeg2/decoder/frame_store.cpp "class PlantedEncoder final : public VideoEncoder {};\n")

file(APPEND ${COPY}/src/adapters/mjpeg/mjpeg_decoder.cpp "#include \"adapters/mpeg2/mpeg2_codecs.h\"\n")
replace_in(src/adapters/mjpeg/CMakeLists.txt "DEPENDS" "DEPENDS adapters_mpeg2")
file(APPEND ${COPY}/src/containers/single_stream/single_stream_demuxer.cpp
     "#include \"containers/elementary/mpa_demuxer.h\"\n")
replace_in(src/containers/single_stream/CMakeLists.txt "DEPENDS" "DEPENDS containers_elementary")
file(WRITE ${COPY}/tests/jobs/planted_test.cpp "#include \"engine/graph.h\"\n#include \"media/h264/levels.h\"\n")

execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${COPY} -DTARGETS=${COPY}/cmake/Targets.cmake -P ${CHECKER}
                RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(REMOVE_RECURSE ${COPY})
if(NOT failed)
    message(FATAL_ERROR "The crossings passed:\n${output}")
endif()
foreach(expected
        "src/base/text.cpp includes media/core/codec.h of media_core, which base doesn't depend on"
        "src/media/h264dec/h264_video_decoder.cpp includes media/vc1/syntax/picture_header.h of media_vc1_syntax, which media_h264dec doesn't depend on"
        "src/primitives/image/zigzag.h includes the public corvana/text.h, which primitives doesn't see"
        "include/corvana/text.h includes base/text.h, which hosts don't have"
        "src/media/core/ratio.cpp names the public objects' namespace codecs, which media doesn't see"
        "src/engine/stream_copy.cpp includes media/h264/parameter_set_units.h of media_h264, which engine reaches only through a factory"
        "src/engine/exports/exports.cpp includes containers/mp4/mp4_components.h of containers_mp4, which engine_exports reaches only through a factory"
        "src/engine/input.cpp includes primitives/bitstream/ebml_element.h of primitives_bitstream: engine asks the pieces what their bytes say"
        "engine_planted sees the pieces through engine_components, but is no factory's client"
        "src/engine/stream_clock.cpp names StreamType::Vorbis, which engine asks of the piece that knows it"
        "src/engine/chain.cpp uses the names of every stream type, which engine asks of the pieces"
        "primitives_resize depends on api, a layer above it"
        "engine depends on containers_elementary, a piece that it reaches only through a factory"
        "media_speech depends on primitives_vision, none of whose headers it includes"
        "src/media/jpeg/jpeg_decoder.cpp includes ../core/codec.h through a relative path"
        "src/media/jpeg/headers/segments.cpp includes huffman_table.h from its own folder, not by its path from src/"
        "tests/media/jpeg/planted_test.cpp includes ../../support/judge.h through a relative path"
        "src/metadata/id3/id3v1.cpp includes <base/text.h>, one of the library's own headers, as a system header"
        "src/media/jpeg/utils is named utils, which says nothing of what it holds"
        "src/primitives/image/dct8x8.cpp has #include <vector> within a variant's scope"
        "src/primitives/video/h264/byte_lanes_x86.h has #include \"primitives/dispatch/primitive.h\" within a variant's scope"
        "src/primitives/image/dct8x8.cpp uses _mm_rcp_ps, an estimate that differs between processors"
        "src/primitives/image/CMakeLists.txt sets -mavx2, which variants and processors don't share"
        "src/media/jpeg/markers holds sources but is no target of its own"
        "media_h264dec_macroblocks depends on media_h264dec_pictures, which depends on media_h264dec_macroblocks in turn"
        "media_h264dec_pictures depends on media_h264dec_macroblocks, which depends on media_h264dec_pictures in turn"
        "media_h264enc sees media_h264dec, which codes the other way: what both need goes in a folder beneath both"
        "media_h26x_h263_coding_decoding sees media_h26x_encoding through media_h26x_h263_coding, which codes the other way: what both need goes in a folder beneath both"
        "src/adapters/h264_annex_b/picture_counts.cpp includes media/h264dec/pictures/decoded_picture_buffer.h, of the inner parts of src/media/h264dec, which only the coder and its adapter include"
        "tests/media/headers mirrors no folder of src/ nor one beside it"
        "src/base/path.cpp writes new outside the allocators: Ref, a container or make_unique owns"
        "src/media/core/codec.cpp calls this_thread::yield: a thread waits on a condition, never by sleeping"
        "src/media/systems/demux/track.cpp writes a status as the number -882, where its name says which"
        "src/media/systems/demux/track.cpp writes a status as the number 1, where its name says which"
        "src/api/stream_info.cpp gives a stream type as the number 0x2007, where its name says which"
        "src/api/stream_info.cpp gives a code of failure as the number 11, where its name says which"
        "src/containers/elementary/dts_splitter.cpp writes 0x7FFE8001, which src/media/audio/dts/core_header.h names for its header's one parser"
        "src/containers/wav/wav_muxer.cpp names <immintrin.h>, of a processor's own instructions, which only the primitives name"
        "src/media/jpeg/component.cpp names _mm_movemask_epi8, of a processor's own instructions, which only the primitives name"
        "src/media/core/ratio.h opens with no sentence on what it is for"
        "tests/support/planted.h opens with no sentence on what it is for"
        "src/containers/ogg/ogg_muxer.cpp includes adapters/vorbis/vorbis_codecs.h of adapters_vorbis, a codec's adapter: what a container shares with a codec goes beneath both"
        "src/engine/graph.cpp names Mpeg2DemuxerParams, a container's own settings, which its factory fills"
        "src/media/avi/riff.cpp includes media/systems/syntax/codes.h, of the inner parts of src/media/systems, which serve that piece alone"
        "src/media/mp4/box.cpp includes media/audio/aac/sbr/codebooks.h, of the inner parts of src/media/audio/aac, which serve that piece alone"
        "src/engine/components/demuxers.cpp includes media/h264/nal_unit.h of media_h264: a factory asks a piece what its format's bytes say"
        "src/engine/components/components.h includes containers/elementary/mpeg_video_rate.h of containers_elementary, which the factory's clients would see through it: they know a piece by an interface"
        "api depends on media_h264, a piece that every factory's client would know through it"
        "containers_vc1 sees media_vc1_decoder, of a coder: a container knows the codings that it carries by their headers"
        "media_avi links vpx, an outside library that only adapters_vp8 links: others reach it there"
        "media_audio_vorbis links vorbisenc, an outside library that only adapters_vorbis links: others reach it there"
        "containers_pcm links z, an outside library that no folder is named to wrap"
        "src/api/media_sample.cpp calls retain by hand: a public object's Ref holds its count"
        "media_avi sees media_jpeg, of a coder: a container knows the codings that it carries by their headers"
        "containers_avi sees media_jpeg, of a coder: a container knows the codings that it carries by their headers"
        "media_mpeg2_decoder holds the decoder MPEG2VideoDecoder and the encoder PlantedEncoder: each stands in a folder of its own above what both need"
        "adapters_mjpeg sees adapters_mpeg2, a piece that the factories make: what two pieces share goes in a folder beneath both"
        "containers_single_stream sees containers_elementary, a piece that the factories make: what two pieces share goes in a folder beneath both"
        "containers_pcm sees containers_elementary through containers_single_stream, a piece that the factories make: what two pieces share goes in a folder beneath both"
        "containers_wav sees containers_elementary through containers_single_stream, a piece that the factories make: what two pieces share goes in a folder beneath both"
        "containers_ogg sees adapters_vorbis, a piece that the factories make: what two pieces share goes in a folder beneath both"
        "tests/jobs/planted_test.cpp includes engine/graph.h, of engine, which a whole job reaches only through the public API"
        "62 crossings of the layers")
    string(FIND "${output}" "${expected}" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "Not found: ${expected}\nThe checker said:\n${output}")
    endif()
endforeach()
