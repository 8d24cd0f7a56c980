# Lists the dynamic symbols a plug-in binary defines (nm -D --defined-only) and fails unless
# they are exactly the expected entry points.
#   cmake -DLIBRARY=<.so> -DEXPECTED=<name;name;...> -P CheckExports.cmake
execute_process(COMMAND nm -D --defined-only "${LIBRARY}"
                OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}: ${_err}")
endif()

string(REPLACE "\n" ";" _lines "${_out}")
set(_found)
foreach(_line IN LISTS _lines)
    # "<address> <type> <name>"
    if(_line MATCHES "^[0-9a-fA-F]+ +[A-Za-z] +([^ ]+)$")
        list(APPEND _found "${CMAKE_MATCH_1}")
    endif()
endforeach()
list(SORT _found)
set(_expected ${EXPECTED})
list(SORT _expected)

message(STATUS "${LIBRARY} exports: ${_found}")
if(NOT _found STREQUAL _expected)
    message(FATAL_ERROR "expected exactly: ${_expected}")
endif()
