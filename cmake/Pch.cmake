# Precompiled headers: JUCE's module headers (and GoogleTest's for the tests) are most of each of
# our files' compile time. Each is compiled once, with the flags of the targets that reuse it: one
# for our libraries (PIC, hidden symbols), one for the test programs (PIE, with GoogleTest), one for
# the tools and benchmarks (PIE). GCC
# ignores a precompiled header whose flags do not fit and includes the headers as text instead, so
# a target that reuses the wrong one only compiles slower.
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

# lumidra_use_test_pch(<target>): a test program (made on first use: GoogleTest is found by tests/).
function(lumidra_use_test_pch target)
    if(NOT LUMIDRA_PCH)
        return()
    endif()
    if(NOT TARGET lumidra_pch_tests)
        # Objects only (never linked), compiled as position-independent executables' are.
        add_library(lumidra_pch_tests OBJECT ${LUMIDRA_PCH_DIR}/Tests.cpp)
        set_target_properties(lumidra_pch_tests PROPERTIES POSITION_INDEPENDENT_CODE OFF)
        target_compile_options(lumidra_pch_tests PRIVATE $<$<BOOL:${CMAKE_POSITION_INDEPENDENT_CODE}>:-fPIE>)
        # The test programs' usage requirements (JUCE's and GoogleTest's definitions among them).
        target_link_libraries(lumidra_pch_tests PRIVATE lumidra_test_support juce::juce_recommended_warning_flags)
        target_precompile_headers(lumidra_pch_tests PRIVATE ${LUMIDRA_PCH_DIR}/Tests.h)
    endif()
    target_precompile_headers(${target} REUSE_FROM lumidra_pch_tests)
endfunction()

# lumidra_use_program_pch(<target>): a tool or benchmark (lumidra_add_executable's flags).
function(lumidra_use_program_pch target)
    if(NOT LUMIDRA_PCH)
        return()
    endif()
    if(NOT TARGET lumidra_pch_programs)
        add_library(lumidra_pch_programs OBJECT ${LUMIDRA_PCH_DIR}/Programs.cpp)
        set_target_properties(lumidra_pch_programs PROPERTIES POSITION_INDEPENDENT_CODE OFF)
        target_compile_options(lumidra_pch_programs PRIVATE $<$<BOOL:${CMAKE_POSITION_INDEPENDENT_CODE}>:-fPIE>)
        target_link_libraries(lumidra_pch_programs PRIVATE lumidra_juce juce::juce_recommended_warning_flags)
        target_include_directories(lumidra_pch_programs PRIVATE ${CMAKE_SOURCE_DIR})
        target_precompile_headers(lumidra_pch_programs PRIVATE ${LUMIDRA_PCH_DIR}/Juce.h)
    endif()
    target_precompile_headers(${target} REUSE_FROM lumidra_pch_programs)
endfunction()
