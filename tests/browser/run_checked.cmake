# Runs one command and checks its exit status and that its standard output
# matches a regular expression. The output is echoed, so that the test's
# own failure expression (JNI warnings) sees it too.
#
#   cmake -DCOMMAND=<arg|arg|...> -DEXIT=<status> -DEXPECT=<regex>
#         [-DFRESH_DIR=<dir>] -P run_checked.cmake
#
# FRESH_DIR is removed first, so every run starts from nothing.

string(REPLACE "|" ";" _command "${COMMAND}")
if(FRESH_DIR)
  file(REMOVE_RECURSE "${FRESH_DIR}")
endif()
execute_process(COMMAND ${_command}
  RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
message("${_out}")
if(_err)
  message("stderr:\n${_err}")
endif()
if(NOT "${_status}" STREQUAL "${EXIT}")
  message(FATAL_ERROR "exit status ${_status}, expected ${EXIT}")
endif()
if(NOT "${_out}" MATCHES "${EXPECT}")
  message(FATAL_ERROR "the output does not match: ${EXPECT}")
endif()
