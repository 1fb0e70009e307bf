# Runs a fuzz target once on every file in INPUTS (a folder; not its
# sub-folders), for CTest:
#   cmake -DFUZZER=<fuzz_import> -DINPUTS=<folder> -P replay.cmake
file(GLOB _inputs LIST_DIRECTORIES false "${INPUTS}/*")
list(FILTER _inputs EXCLUDE REGEX "/README[^/]*$")
if(NOT _inputs)
    message(STATUS "replay: no inputs in ${INPUTS}")
    return()
endif()
list(SORT _inputs)
list(LENGTH _inputs _count)
execute_process(COMMAND ${FUZZER} ${_inputs} RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "replay: ${FUZZER} failed (${_rc}) on the inputs in ${INPUTS}")
endif()
message(STATUS "replay: ${_count} input(s) passed")
