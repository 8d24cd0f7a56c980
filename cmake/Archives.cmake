# Embedded data: scrambled ZIP archives packed at build time from plain files in the repo, and the
# JUCE binary-data libraries that carry them into an executable.
#
#   lumidra_add_archive(<data target> NAME <file name> SOURCE_DIR <folder> [PAD <pad file>]
#                       [DEPENDS <files>...])
#       Packs every file below <folder> into a ZIP archive scrambled with the pad (default
#       resources/otp.dat) and queues it, with the pad itself, for the binary-data library
#       <data target>. The resource keeps <file name> ("xml.dat" -> symbol xml_dat); the pad file
#       must be named otp.dat, which is the name the readers look for. A folder written during
#       the build names what writes it in DEPENDS (its files are not known at configure time).
#
#   lumidra_add_binary_data(<data target> [NAMESPACE <ns>] [HEADER_NAME <header>] [SOURCES <files>...])
#       Creates the static library <data target> from the given files plus the queued archives
#       (call it after lumidra_add_archive, in the same CMakeLists). Like juce_add_binary_data, but
#       regenerated whenever an input changes and usable with files made during the build.
#
# The executable installs the generated table at run time (framework/embedded/EmbeddedResources.h).

lumidra_add_executable(lumidra_pack_archive SOURCES ${CMAKE_SOURCE_DIR}/tools/PackArchive.cpp)

set(LUMIDRA_DEFAULT_ARCHIVE_PAD ${CMAKE_SOURCE_DIR}/resources/otp.dat)

function(lumidra_add_archive target)
    cmake_parse_arguments(ARG "" "NAME;SOURCE_DIR;PAD" "DEPENDS" ${ARGN})
    if(NOT ARG_NAME OR NOT ARG_SOURCE_DIR)
        message(FATAL_ERROR "lumidra_add_archive needs NAME and SOURCE_DIR")
    endif()
    if(NOT ARG_PAD)
        set(ARG_PAD ${LUMIDRA_DEFAULT_ARCHIVE_PAD})
    endif()
    get_filename_component(_source_dir "${ARG_SOURCE_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    get_filename_component(_pad "${ARG_PAD}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")

    # A folder written during the build is tracked through DEPENDS; globbing it would make every
    # build re-run CMake.
    set(_inputs)
    if(NOT ARG_DEPENDS)
        file(GLOB_RECURSE _inputs CONFIGURE_DEPENDS "${_source_dir}/*")
    endif()
    set(_output "${CMAKE_CURRENT_BINARY_DIR}/lumidra_archives_${target}/${ARG_NAME}")

    add_custom_command(OUTPUT "${_output}"
        # The packer may be built with sanitizers (fuzz builds); its exit leaks are JUCE's statics.
        COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
                $<TARGET_FILE:lumidra_pack_archive> "${_source_dir}" "${_pad}" "${_output}"
        DEPENDS lumidra_pack_archive ${_inputs} "${_pad}" ${ARG_DEPENDS}
        COMMENT "Packing ${ARG_NAME} for ${target}"
        VERBATIM)

    set_property(GLOBAL APPEND PROPERTY LUMIDRA_EMBEDDED_${target} "${_output}" "${_pad}")
endfunction()

function(lumidra_add_binary_data target)
    cmake_parse_arguments(ARG "" "NAMESPACE;HEADER_NAME" "SOURCES" ${ARGN})
    if(NOT ARG_NAMESPACE)
        set(ARG_NAMESPACE BinaryData)
    endif()
    if(NOT ARG_HEADER_NAME)
        set(ARG_HEADER_NAME BinaryData.h)
    endif()

    set(_files)
    foreach(_file IN LISTS ARG_SOURCES)
        get_filename_component(_file "${_file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        list(APPEND _files "${_file}")
    endforeach()
    get_property(_queued GLOBAL PROPERTY LUMIDRA_EMBEDDED_${target})
    list(APPEND _files ${_queued})
    list(REMOVE_DUPLICATES _files)
    list(LENGTH _files _count)
    if(_count LESS 1)
        message(FATAL_ERROR "lumidra_add_binary_data(${target}) has no files to embed")
    endif()

    set(_folder "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_${target}/JuceLibraryCode")
    file(MAKE_DIRECTORY "${_folder}")

    set(_outputs)
    foreach(_index RANGE 1 ${_count})
        list(APPEND _outputs "${_folder}/BinaryData${_index}.cpp")
    endforeach()
    list(APPEND _outputs "${_folder}/${ARG_HEADER_NAME}")

    # Rewritten only when the list changes, so a re-configure does not regenerate the data.
    string(REPLACE ";" "\n" _list "${_files}")
    file(WRITE "${_folder}/input_file_list.new" "${_list}\n")
    file(COPY_FILE "${_folder}/input_file_list.new" "${_folder}/input_file_list" ONLY_IF_DIFFERENT)

    add_custom_command(OUTPUT ${_outputs}
        COMMAND juce::juceaide binarydata "${ARG_NAMESPACE}" "${ARG_HEADER_NAME}"
                "${_folder}" "${_folder}/input_file_list"
        DEPENDS "${_folder}/input_file_list" ${_files}
        COMMENT "Generating binary data ${target}"
        VERBATIM)

    add_library(${target} STATIC ${_outputs})
    lumidra_hide_symbols(${target})
    target_include_directories(${target} INTERFACE "${_folder}")
    target_compile_features(${target} PRIVATE cxx_std_17)
    if(ARG_HEADER_NAME STREQUAL "BinaryData.h")
        target_compile_definitions(${target} INTERFACE JUCE_TARGET_HAS_BINARY_DATA=1)
    endif()
endfunction()
