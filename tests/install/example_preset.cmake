# The README's prefix install: a tree configured with the example preset and
# built with the targets its build preset names (read from the presets, so
# the check follows them), then `cmake --install --prefix`. cpack builds
# everything before it installs; cmake --install does not, so only this
# shows a preset that leaves out something the install needs.
#   cmake -DSOURCE_DIR=<src> -DWORK=<dir> -P example_preset.cmake
include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)
file(REMOVE_RECURSE "${WORK}")
set(_build "${WORK}/build")
set(_prefix "${WORK}/prefix")

file(READ "${SOURCE_DIR}/CMakePresets.json" _presets)
string(JSON _n LENGTH "${_presets}" buildPresets)
math(EXPR _last "${_n} - 1")
set(_targets "")
foreach(_i RANGE ${_last})
  string(JSON _name GET "${_presets}" buildPresets ${_i} name)
  if(_name STREQUAL "example")
    string(JSON _n_targets LENGTH "${_presets}" buildPresets ${_i} targets)
    math(EXPR _last_target "${_n_targets} - 1")
    foreach(_t RANGE ${_last_target})
      string(JSON _target GET "${_presets}" buildPresets ${_i} targets ${_t})
      list(APPEND _targets ${_target})
    endforeach()
  endif()
endforeach()
if(NOT _targets)
  message(FATAL_ERROR "no build preset 'example' with targets in ${SOURCE_DIR}/CMakePresets.json")
endif()

ledra_run(_out "configure with the example preset"
  COMMAND ${CMAKE_COMMAND} --preset example -B "${_build}" WORKING_DIRECTORY "${SOURCE_DIR}")
ledra_run(_out "build the example preset's targets: ${_targets}"
  COMMAND ${LEDRA_CHECKED_JNI} ${CMAKE_COMMAND} --build "${_build}" --parallel 4 --target ${_targets})
ledra_run(_out "install it into a prefix" COMMAND ${CMAKE_COMMAND} --install "${_build}" --prefix "${_prefix}")
foreach(_path IN ITEMS share/doc/ledra/api/index.html share/man/man1/ledra-browser.1 bin/ledra-browser
                       share/doc/ledra/examples/ledra-example.jar)
  if(NOT EXISTS "${_prefix}/${_path}")
    message(FATAL_ERROR "the prefix install lacks ${_path}")
  endif()
endforeach()
