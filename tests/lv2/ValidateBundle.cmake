# Runs sord_validate on one bundle's Turtle files together with the LV2 schemas (lv2-dev) and
# fails on any error or warning it reports.
#   cmake -DVALIDATOR=<sord_validate> -DSCHEMAS=<folder of the LV2 bundles> -DBUNDLE=<bundle> -P ValidateBundle.cmake

# LV2's own schema bundles (the rest of the folder holds plug-ins).
set(_specs atom buf-size core data-access dynmanifest event instance-access log midi morph options
    parameters patch port-groups port-props presets resize-port schemas state time ui units uri-map
    urid worker)

set(_schema_files)
foreach(_spec ${_specs})
    file(GLOB _files "${SCHEMAS}/${_spec}.lv2/*.ttl")
    list(APPEND _schema_files ${_files})
endforeach()
if(NOT _schema_files)
    message(FATAL_ERROR "No LV2 schemas under ${SCHEMAS} (Debian's lv2-dev)")
endif()

file(GLOB _bundle_files "${BUNDLE}/*.ttl")
if(NOT _bundle_files)
    message(FATAL_ERROR "No Turtle files in ${BUNDLE}")
endif()

execute_process(COMMAND ${VALIDATOR} ${_schema_files} ${_bundle_files}
    RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _errors)
message("${_output}${_errors}")

# It ends with "Found N errors ..." and reports each problem on a line of its own.
if(NOT _result EQUAL 0 OR "${_output}${_errors}" MATCHES "(^|\n)(error|warning):")
    message(FATAL_ERROR "sord_validate reports problems in ${BUNDLE}")
endif()
