# The example on one root, again and again: two runs in a row both succeed,
# a run that fails half-way leaves nothing behind, and the run after it
# succeeds on the same root.
#   cmake -DCOMMAND=<java|...|RegistryExample> -DROOT=<dir> -DFAILING=<preload> -P example_reruns.cmake
string(REPLACE "|" ";" _command "${COMMAND}")
file(REMOVE_RECURSE "${ROOT}")

function(run_example what expected_status out_var)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${ARGN} ${_command} "${ROOT}"
    RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  message("== ${what}\n${_out}\nstderr:\n${_err}")
  if(NOT "${_status}" STREQUAL "${expected_status}")
    message(FATAL_ERROR "${what}: exit status ${_status}, expected ${expected_status}")
  endif()
  set(${out_var} "${_out}${_err}" PARENT_SCOPE)
endfunction()

set(_done "Example finished: every step succeeded and the registry under [^\n]* is empty again")
run_example("first run" 0 _first)
if(NOT _first MATCHES "${_done}")
  message(FATAL_ERROR "first run: no closing line")
endif()
run_example("second run on the same root" 0 _second)
if(NOT _second MATCHES "${_done}")
  message(FATAL_ERROR "second run: no closing line")
endif()
# The registry never hands a number out twice for one identifier, so the
# second run's dictionaries are numbered after the first run's.
string(REGEX MATCH "dictionaries are instances ([0-9]+), ([0-9]+) and ([0-9]+)" _m1 "${_first}")
set(_first_last ${CMAKE_MATCH_3})
string(REGEX MATCH "dictionaries are instances ([0-9]+), ([0-9]+) and ([0-9]+)" _m2 "${_second}")
if(NOT _m1 OR NOT _m2 OR NOT CMAKE_MATCH_1 GREATER _first_last)
  message(FATAL_ERROR "expected the second run's dictionaries numbered after the first run's: "
                      "'${_m1}', then '${_m2}'")
endif()

run_example("a run whose registry cannot store data" 1 _failed "LD_PRELOAD=${FAILING}")
if(NOT _failed MATCHES "FAILED: setting data edition")
  message(FATAL_ERROR "the failing run did not name the failed step")
endif()
string(REGEX MATCHALL "cleanup: unregistered " _removed "${_failed}")
list(LENGTH _removed _count)
if(NOT _count EQUAL 9 OR _failed MATCHES "could not unregister")
  message(FATAL_ERROR "the failing run cleaned up ${_count} components, expected all 9")
endif()

# The example refuses a root that holds components: this run proves the
# failed one left none.
run_example("a run after the failed one" 0 _after)
if(NOT _after MATCHES "${_done}")
  message(FATAL_ERROR "the run after the failed one: no closing line")
endif()
