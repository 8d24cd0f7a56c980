# lumidra_add_plugin(<target>
#     PRODUCT_NAME <name> PLUGIN_CODE <4cc> LV2URI <https uri> VST3_CATEGORIES <cats>...
#     SOURCES <files>... LIBS <targets>...)
#
# A JUCE plug-in: VST3, LV2 and Standalone on Linux, AU and VST3 on macOS. The plug-in's shared
# code target links our libraries and, on Linux, the project's one JUCE compile (`lumidra_juce`);
# only the format wrappers are compiled with the plug-in's JucePlugin_* definitions there.
set(LUMIDRA_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(LUMIDRA_COMPANY_NAME "Ketrel Audio")
set(LUMIDRA_MANUFACTURER_CODE "Ktrl")

set(LUMIDRA_INSTALLED_PLUGIN_TARGETS "" CACHE INTERNAL "")
set(LUMIDRA_HOST_TEST_PLUGINS "" CACHE INTERNAL "")
set(LUMIDRA_HOST_TEST_PLUGIN_TARGETS "" CACHE INTERNAL "")

function(lumidra_add_plugin target)
    cmake_parse_arguments(ARG "" "PRODUCT_NAME;PLUGIN_CODE;LV2URI" "VST3_CATEGORIES;SOURCES;LIBS" ${ARGN})

    if(APPLE)
        set(_formats AU VST3)
    else()
        set(_formats VST3 LV2 Standalone)
    endif()

    juce_add_plugin(${target}
        PRODUCT_NAME "${ARG_PRODUCT_NAME}"
        VERSION ${PROJECT_VERSION}
        COMPANY_NAME "${LUMIDRA_COMPANY_NAME}"
        PLUGIN_MANUFACTURER_CODE ${LUMIDRA_MANUFACTURER_CODE}
        PLUGIN_CODE ${ARG_PLUGIN_CODE}
        BUNDLE_ID "com.ketrelaudio.${target}"
        LV2URI "${ARG_LV2URI}"
        FORMATS ${_formats}
        VST3_CATEGORIES ${ARG_VST3_CATEGORIES}
        IS_SYNTH FALSE
        NEEDS_MIDI_INPUT FALSE
        NEEDS_MIDI_OUTPUT FALSE
        EDITOR_WANTS_KEYBOARD_FOCUS FALSE
        COPY_PLUGIN_AFTER_BUILD FALSE)

    target_sources(${target} PRIVATE ${ARG_SOURCES})
    target_compile_definitions(${target} PUBLIC
        ${LUMIDRA_JUCE_DEFINITIONS}
        # Debian's 7.0.5 would otherwise fall back to the product name, which LV2 hosts reject.
        JucePlugin_LV2URI="${ARG_LV2URI}")
    if(APPLE)
        # The AU build of juce_audio_processors reads JucePlugin_Build_AU: a compile of its own.
        set(_juce ${LUMIDRA_JUCE_MODULES} PkgConfig::JUCE_SYSTEM_LIBS)
    else()
        set(_juce lumidra_juce)
    endif()
    target_link_libraries(${target}
        PRIVATE ${ARG_LIBS} ${_juce}
        PUBLIC juce::juce_recommended_config_flags juce::juce_recommended_warning_flags)

    # Our libraries and JUCE follow the shared code archive on the link line; one group around
    # every archive lets the linker resolve references between them in any order.
    # (GNU ld closes the group at the end of the line and says so.)
    if(NOT APPLE)
        foreach(_kind ${_formats})
            if(TARGET ${target}_${_kind})
                target_link_options(${target}_${_kind} PRIVATE "LINKER:--start-group")
            endif()
        endforeach()
    endif()

    # Our layer around the LV2 wrapper's entry points (framework/hosts/lv2/Lv2EntryLayer.cpp) takes
    # the names the wrapper's descriptors would have and calls the wrapper under these.
    if(TARGET ${target}_LV2)
        target_sources(${target}_LV2 PRIVATE ${CMAKE_SOURCE_DIR}/framework/hosts/lv2/Lv2EntryLayer.cpp)
        target_include_directories(${target}_LV2 PRIVATE ${CMAKE_SOURCE_DIR})
        target_compile_definitions(${target}_LV2 PRIVATE
            lv2_descriptor=juce_lv2_descriptor lv2ui_descriptor=juce_lv2ui_descriptor)
    endif()

    # The same for the VST3 wrapper's factory (framework/hosts/vst3/Vst3EntryLayer.cpp).
    if(TARGET ${target}_VST3)
        target_sources(${target}_VST3 PRIVATE ${CMAKE_SOURCE_DIR}/framework/hosts/vst3/Vst3EntryLayer.cpp)
        target_include_directories(${target}_VST3 PRIVATE ${CMAKE_SOURCE_DIR})
        target_compile_definitions(${target}_VST3 PRIVATE GetPluginFactory=juce_GetPluginFactory)
    endif()

    # The Standalone runs our application (framework/hosts/standalone), started by JUCE's entry.
    if(TARGET ${target}_Standalone)
        target_sources(${target}_Standalone PRIVATE ${CMAKE_SOURCE_DIR}/framework/hosts/standalone/StandaloneEntry.cpp)
        target_include_directories(${target}_Standalone PRIVATE ${CMAKE_SOURCE_DIR})
        target_compile_definitions(${target}_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)
        target_link_libraries(${target}_Standalone PRIVATE lumidra_standalone)
    endif()

    # JUCE's LV2 helper writes the bundle's Turtle files after the link; ours mends them next.
    if(TARGET ${target}_LV2)
        add_dependencies(${target}_LV2 lumidra_lv2_turtle)
        add_custom_command(TARGET ${target}_LV2 POST_BUILD
            COMMAND lumidra_lv2_turtle "$<TARGET_FILE_DIR:${target}_LV2>" "${ARG_LV2URI}" "Default"
            VERBATIM)
        # A new version of the tool mends the files again.
        set_property(TARGET ${target}_LV2 APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:lumidra_lv2_turtle>)
    endif()

    # Each bundle exports its format's entry points and nothing else: the static libraries'
    # symbols (ours and JUCE's) stay private to the bundle.
    foreach(_kind VST3 LV2)
        if(TARGET ${target}_${_kind} AND NOT APPLE)
            target_link_options(${target}_${_kind} PRIVATE
                "LINKER:--exclude-libs,ALL"
                "LINKER:--version-script=${LUMIDRA_CMAKE_DIR}/exports/${_kind}.map")
            set_property(TARGET ${target}_${_kind} APPEND PROPERTY LINK_DEPENDS "${LUMIDRA_CMAKE_DIR}/exports/${_kind}.map")
        endif()
    endforeach()

    set(LUMIDRA_INSTALLED_PLUGIN_TARGETS ${LUMIDRA_INSTALLED_PLUGIN_TARGETS} ${target} CACHE INTERNAL "")

    # What the host tests load (tests/host).
    if(NOT APPLE)
        set(_artefacts "${CMAKE_CURRENT_BINARY_DIR}/${target}_artefacts/$<CONFIG>")
        set(_entries "VST3=${_artefacts}/VST3/${ARG_PRODUCT_NAME}.vst3,LV2=${_artefacts}/LV2|${ARG_LV2URI}")
        if(LUMIDRA_HOST_TEST_PLUGINS)
            set(_entries "${LUMIDRA_HOST_TEST_PLUGINS},${_entries}")
        endif()
        set(LUMIDRA_HOST_TEST_PLUGINS "${_entries}" CACHE INTERNAL "")
        set(LUMIDRA_HOST_TEST_PLUGIN_TARGETS ${LUMIDRA_HOST_TEST_PLUGIN_TARGETS} ${target} CACHE INTERNAL "")
    endif()
endfunction()

# `lumidra_install_plugins` copies every plug-in's VST3 and LV2 bundle to where Linux hosts look.
function(lumidra_add_install_target)
    if(NOT LUMIDRA_INSTALLED_PLUGIN_TARGETS)
        return()
    endif()

    set(_commands)
    foreach(_t ${LUMIDRA_INSTALLED_PLUGIN_TARGETS})
        foreach(_kind VST3 LV2)
            if(TARGET ${_t}_${_kind})
                list(APPEND _commands COMMAND ${CMAKE_COMMAND}
                     -DSOURCE=$<GENEX_EVAL:$<TARGET_PROPERTY:${_t},LIBRARY_OUTPUT_DIRECTORY>>/${_kind}
                     -DKIND=${_kind}
                     -P ${LUMIDRA_CMAKE_DIR}/InstallBundle.cmake)
            endif()
        endforeach()
    endforeach()

    add_custom_target(lumidra_install_plugins ${_commands} VERBATIM)
    foreach(_t ${LUMIDRA_INSTALLED_PLUGIN_TARGETS})
        add_dependencies(lumidra_install_plugins ${_t}_All)
    endforeach()
endfunction()
