# Runs a fuzz target once on every file in INPUTS (a folder; not its
# sub-folders), for CTest:
#   cmake -DFUZZER=<fuzz_import> -DINPUTS=<folder> -P replay.cmake
# A folder that is missing, or that holds no input (a README does not
# count), fails: a replay of nothing would pass whatever the target does.
if(NOT FUZZER)
    message(FATAL_ERROR "replay: no fuzz target given (-DFUZZER=<program>)")
endif()
if(NOT IS_DIRECTORY "${INPUTS}")
    message(FATAL_ERROR "replay: no folder \"${INPUTS}\" to replay: the test names a folder that does not exist, "
        "so it would replay nothing")
endif()
file(GLOB _inputs LIST_DIRECTORIES false "${INPUTS}/*")
list(FILTER _inputs EXCLUDE REGEX "/README[^/]*$")
if(NOT _inputs)
    message(FATAL_ERROR "replay: no inputs in ${INPUTS}: a replay of an empty folder tests nothing")
endif()
list(SORT _inputs)
list(LENGTH _inputs _count)
execute_process(COMMAND ${FUZZER} ${_inputs} RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "replay: ${FUZZER} failed (${_rc}) on the inputs in ${INPUTS}")
endif()
message(STATUS "replay: ${_count} input(s) passed")
