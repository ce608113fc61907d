# Compiler and linker settings that hold for every target.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
if(NOT CMAKE_BUILD_TYPE)
    set(CMAKE_BUILD_TYPE Release)
endif()

add_compile_options(-Wall -Wextra -Wnon-virtual-dtor -Wimplicit-fallthrough -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 raises these on correct code once it has inlined or vectorised it; the sanitizer builds cover them.
    add_compile_options(-Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict
                        -Wno-maybe-uninitialized -Wno-psabi)
    # A record of a few hundred bytes is cleared with vector stores: the string instruction that GCC otherwise picks
    # starts slowly, and waits for the stores before it.
    add_compile_options(-mmemset-strategy=vector_loop:256:noalign,libcall:-1:noalign)
endif()
if(CORVANA_WERROR)
    add_compile_options(-Werror)
endif()

# No fused multiply-add: a job's output must not depend on the processor.
add_compile_options(-ffp-contract=off -fno-math-errno -ffunction-sections -fdata-sections)

if(CORVANA_SANITIZE)
    add_compile_options(-fsanitize=${CORVANA_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${CORVANA_SANITIZE})
    if(CORVANA_SANITIZE MATCHES "address" AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        # Clang inlines no function that checks an object's size, so every subscript of a std::span or std::array
        # stayed a call: up to two fifths of a fuzz target. The address sanitizer finds the same overruns.
        add_compile_options(-fno-sanitize=object-size)
        # The other checks make a small accessor, such as a subscript or Plane::at, cost more than clang's inlining
        # allows, so it too stayed a call. A higher bound inlines it with all its checks.
        add_compile_options("SHELL:-mllvm -inline-threshold=400")
    endif()
endif()

find_program(CCACHE ccache)
if(CCACHE)
    # Relative paths let every checkout on a machine share one cache.
    set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1 ${CCACHE})
endif()
find_program(MOLD mold)
if(MOLD)
    add_link_options(-fuse-ld=mold)
endif()

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
