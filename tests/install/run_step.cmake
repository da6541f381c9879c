# Helpers of the install and package checks: run a command, echo what it
# printed, stop the check with a message when it fails or prints what it
# should not.

# ledra_run(<out-var> <what> COMMAND <arg>... [WORKING_DIRECTORY <dir>]):
# runs the command with no LD_LIBRARY_PATH, so that only what is installed
# is found; its standard output and error, merged, go into <out-var>.
function(ledra_run out_var what)
  cmake_parse_arguments(ARG "" "WORKING_DIRECTORY" "COMMAND" ${ARGN})
  if(NOT ARG_WORKING_DIRECTORY)
    set(ARG_WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${ARG_COMMAND}
    WORKING_DIRECTORY "${ARG_WORKING_DIRECTORY}"
    RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  message("== ${what}\n${_out}")
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "${what}: exit status ${_status}")
  endif()
  set(${out_var} "${_out}" PARENT_SCOPE)
endfunction()

# Put first in a COMMAND that starts a JVM through a launcher the check does
# not choose the options of (the browser's, a build's run_example): every JVM
# of the checks runs with checked JNI, and its warnings fail the check.
set(LEDRA_CHECKED_JNI JAVA_TOOL_OPTIONS=-Xcheck:jni)

# ledra_expect(<text> <regex> <what>): stops unless <text> matches <regex>.
function(ledra_expect text regex what)
  if(NOT "${text}" MATCHES "${regex}")
    message(FATAL_ERROR "${what}: expected output matching '${regex}'")
  endif()
endfunction()
