# JUCE's modules are compiled once, into `lumidra_juce`, which every library, test, tool,
# benchmark and plug-in links. Our libraries only take JUCE's include folders and definitions
# (`lumidra_juce_config`), so each program gets exactly one copy of JUCE.
#
# On Linux the plug-ins link the same compile: no module outside juce_audio_plugin_client reads a
# JucePlugin_* setting there (only the AU, AAX, IAA and ARA paths and the JACK client name of
# the Standalone do), so a per-plug-in compile of every module bought nothing but build time. The
# format wrappers, which do read them, are still compiled per plug-in by juce_add_plugin.

find_package(JUCE CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(JUCE_SYSTEM_LIBS REQUIRED IMPORTED_TARGET flac vorbis vorbisfile vorbisenc ogg libpng libjpeg zlib)

set(LUMIDRA_JUCE_MODULES
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_gui_extra
    juce::juce_audio_basics
    juce::juce_audio_formats
    juce::juce_audio_processors
    juce::juce_dsp
    juce::juce_audio_devices
    juce::juce_audio_utils)

# Definitions every JUCE compile of the project uses, the plug-ins' included.
set(LUMIDRA_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# The sanitizer passes also log JUCE's assertions, which the test harness turns into failures.
if(LUMIDRA_SANITIZE OR LUMIDRA_TSAN)
    list(APPEND LUMIDRA_JUCE_DEFINITIONS JUCE_LOG_ASSERTIONS=1)
endif()

add_library(lumidra_juce STATIC)
target_link_libraries(lumidra_juce
    PRIVATE ${LUMIDRA_JUCE_MODULES}
    PUBLIC juce::juce_recommended_config_flags PkgConfig::JUCE_SYSTEM_LIBS)
target_compile_definitions(lumidra_juce PUBLIC ${LUMIDRA_JUCE_DEFINITIONS})
# Re-export the modules' include folders and definitions without their sources.
target_include_directories(lumidra_juce INTERFACE
    $<TARGET_PROPERTY:lumidra_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(lumidra_juce INTERFACE
    $<TARGET_PROPERTY:lumidra_juce,COMPILE_DEFINITIONS>)
set_target_properties(lumidra_juce PROPERTIES POSITION_INDEPENDENT_CODE ON)

# Include folders and definitions only, for our libraries, which link it privately: the
# executables bring JUCE (`lumidra_juce`, or a plug-in's own compile) and its definitions.
add_library(lumidra_juce_config INTERFACE)
target_include_directories(lumidra_juce_config INTERFACE
    $<TARGET_PROPERTY:lumidra_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(lumidra_juce_config INTERFACE
    $<TARGET_PROPERTY:lumidra_juce,COMPILE_DEFINITIONS>)
target_link_libraries(lumidra_juce_config INTERFACE juce::juce_recommended_config_flags)
# Where every program uses the one JUCE compile, a library that uses JUCE says so at link time, so
# that JUCE follows it on any program's link line. (macOS plug-ins compile their own.)
if(NOT APPLE)
    target_link_libraries(lumidra_juce_config INTERFACE lumidra_juce)
endif()
