# Copies the bundles found in SOURCE (a plug-in format's output folder) into the user's plug-in
# folder for KIND (VST3: ~/.vst3, LV2: ~/.lv2), replacing older copies.
if(KIND STREQUAL "VST3")
    set(_dest "$ENV{HOME}/.vst3")
    set(_glob "*.vst3")
else()
    set(_dest "$ENV{HOME}/.lv2")
    set(_glob "*.lv2")
endif()

file(GLOB _bundles LIST_DIRECTORIES true "${SOURCE}/${_glob}")
if(NOT _bundles)
    message(FATAL_ERROR "No ${KIND} bundle in ${SOURCE}")
endif()

file(MAKE_DIRECTORY "${_dest}")
foreach(_bundle ${_bundles})
    get_filename_component(_name "${_bundle}" NAME)
    file(REMOVE_RECURSE "${_dest}/${_name}")
    file(COPY "${_bundle}" DESTINATION "${_dest}")
    message(STATUS "Installed ${_dest}/${_name}")
endforeach()
