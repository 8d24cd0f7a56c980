# ccache, sanitizers and other flags applied to every target of the project.

find_program(LUMIDRA_CCACHE ccache)
if(LUMIDRA_CCACHE)
    # Relative paths and no working-directory hashing let several build folders share the cache.
    set(_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
                  CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${LUMIDRA_CCACHE})
    set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()

if(NOT LUMIDRA_DEBUG_INFO)
    # Last on the command line, so it wins over the build type's -g: the code is the same, the
    # objects a tenth of the size, compiling and linking much quicker.
    add_compile_options(-g0)
endif()

if(LUMIDRA_SANITIZE AND LUMIDRA_TSAN)
    message(FATAL_ERROR "LUMIDRA_SANITIZE and LUMIDRA_TSAN cannot be combined")
endif()

if(LUMIDRA_SANITIZE)
    # Recoverable, so that the suppressions in tools/sanitizers apply; tools/test.sh makes every
    # report fatal with halt_on_error.
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

if(LUMIDRA_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

if(LUMIDRA_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "LUMIDRA_FUZZ needs clang (configure with CC=clang CXX=clang++)")
    endif()
    # Instrument everything for coverage; only the fuzz executables link libFuzzer's main.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
