# lumidra_hide_symbols(<target>)
# Compiles a library that goes into the plug-ins with hidden visibility: a bundle exports only its
# format's entry points, so two plug-ins (each with a CorvanePluginProcessor and its own JUCE)
# never bind to each other's code in a host that loads with global symbol binding.
function(lumidra_hide_symbols target)
    set_target_properties(${target} PROPERTIES
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# lumidra_add_library(<name> [PARTS <folders>...] [DEPS <targets>...] [PUBLIC_LIBS <libs>...] [EXCLUDE <files>...])
# One static library per subsystem folder, from every .cpp in the folder and in its PARTS (sub-folders
# laid out by concern, still one library) except the EXCLUDE file names (a plug-in's entry point,
# compiled into the bundles only).
function(lumidra_add_library name)
    cmake_parse_arguments(ARG "" "" "PARTS;DEPS;PUBLIC_LIBS;EXCLUDE" ${ARGN})
    set(_patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    foreach(_part ${ARG_PARTS})
        list(APPEND _patterns ${CMAKE_CURRENT_SOURCE_DIR}/${_part}/*.cpp)
    endforeach()
    file(GLOB _sources CONFIGURE_DEPENDS ${_patterns})
    foreach(_excluded ${ARG_EXCLUDE})
        list(REMOVE_ITEM _sources ${CMAKE_CURRENT_SOURCE_DIR}/${_excluded})
    endforeach()
    if(_sources)
        add_library(${name} STATIC ${_sources})
        lumidra_hide_symbols(${name})
        target_link_libraries(${name} PRIVATE lumidra_juce_config juce::juce_recommended_warning_flags)
        target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
        target_link_libraries(${name} PUBLIC ${ARG_DEPS} ${ARG_PUBLIC_LIBS})
        lumidra_use_library_pch(${name})
        # The test suite that mirrors the folder finds its parts here.
        set_property(TARGET ${name} PROPERTY LUMIDRA_PARTS ${ARG_PARTS})
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_PUBLIC_LIBS})
    endif()
endfunction()

# lumidra_add_executable(<name> SOURCES <files>... [LIBS <targets>...])
# A program of ours (tool, benchmark, test) linked with the shared JUCE compile.
function(lumidra_add_executable name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} lumidra_juce juce::juce_recommended_warning_flags)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    lumidra_use_program_pch(${name})
endfunction()
