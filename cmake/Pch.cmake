# Precompiled headers: JUCE's module headers (and GoogleTest's for the tests) are most of each of
# our files' compile time. Each is compiled once, with the flags of the targets that reuse it: one
# for our libraries (PIC, hidden symbols), one for the test programs (PIE, with GoogleTest), one for
# the tools and benchmarks (PIE). GCC ignores a precompiled header whose flags do not fit and
# includes the headers as text instead, so a target that reuses the wrong one only compiles slower.
option(LUMIDRA_PCH "Precompile JUCE's and GoogleTest's headers" ON)
set(LUMIDRA_PCH_DIR ${CMAKE_CURRENT_LIST_DIR}/pch)

if(LUMIDRA_PCH)
    add_library(lumidra_pch_library OBJECT ${LUMIDRA_PCH_DIR}/Library.cpp)
    lumidra_hide_symbols(lumidra_pch_library)
    target_link_libraries(lumidra_pch_library PRIVATE lumidra_juce_config juce::juce_recommended_warning_flags)
    target_precompile_headers(lumidra_pch_library PRIVATE ${LUMIDRA_PCH_DIR}/Juce.h)
endif()

# lumidra_use_library_pch(<target>): a library of ours (lumidra_add_library's flags).
function(lumidra_use_library_pch target)
    if(LUMIDRA_PCH)
        target_precompile_headers(${target} REUSE_FROM lumidra_pch_library)
    endif()
endfunction()

# _lumidra_reuse_program_pch(<target> <pch target> <source> <header> <libs>...): the program's
# shared header target, made on first use (GoogleTest is found by tests/): objects only, never
# linked, compiled as position-independent executables are, with the programs' usage requirements.
function(_lumidra_reuse_program_pch target pch source header)
    if(NOT LUMIDRA_PCH)
        return()
    endif()
    if(NOT TARGET ${pch})
        add_library(${pch} OBJECT ${LUMIDRA_PCH_DIR}/${source})
        set_target_properties(${pch} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
        target_compile_options(${pch} PRIVATE $<$<BOOL:${CMAKE_POSITION_INDEPENDENT_CODE}>:-fPIE>)
        target_link_libraries(${pch} PRIVATE ${ARGN} juce::juce_recommended_warning_flags)
        target_precompile_headers(${pch} PRIVATE ${LUMIDRA_PCH_DIR}/${header})
    endif()
    target_precompile_headers(${target} REUSE_FROM ${pch})
endfunction()

# lumidra_use_test_pch(<target>): a test program (JUCE's and GoogleTest's definitions come with
# the test support library).
function(lumidra_use_test_pch target)
    _lumidra_reuse_program_pch(${target} lumidra_pch_tests Tests.cpp Tests.h lumidra_test_support)
endfunction()

# lumidra_use_program_pch(<target>): a tool or benchmark (lumidra_add_executable's flags).
function(lumidra_use_program_pch target)
    _lumidra_reuse_program_pch(${target} lumidra_pch_programs Programs.cpp Juce.h lumidra_juce)
endfunction()
