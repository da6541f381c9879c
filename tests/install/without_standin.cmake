# A machine whose platform provides libvesk.so.1: the project configured
# with LEDRA_BUILD_STANDIN=OFF builds the bridge against that library,
# installs no stand-in, and a consumer's find_package finds the platform's
# library. The platform's library is played by a copy of the stand-in in a
# folder of its own.
#   cmake -DSOURCE_DIR=<src> -DPLATFORM_LIB=<libvesk.so.1> -DWORK=<dir> -DGENERATOR=<gen>
#         -DCONSUMER=<consumer project> -P without_standin.cmake
include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)
file(REMOVE_RECURSE "${WORK}")
set(_platform "${WORK}/platform")
file(MAKE_DIRECTORY "${_platform}")
file(COPY_FILE "${PLATFORM_LIB}" "${_platform}/libvesk.so.1")
set(_build "${WORK}/build")
set(_prefix "${WORK}/prefix")

ledra_run(_out "configure without the stand-in"
  COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${_build}" -G "${GENERATOR}"
          -DCMAKE_BUILD_TYPE=Release -DLEDRA_BUILD_STANDIN=OFF -DLEDRA_BUILD_EXAMPLES=OFF
          "-DLEDRA_VESK_LIBRARY=${_platform}/libvesk.so.1")
ledra_run(_out "build the bridge" COMMAND ${CMAKE_COMMAND} --build "${_build}" --target LedraWrapper ledra_java doc --parallel 2)
ledra_run(_out "install everything" COMMAND ${CMAKE_COMMAND} --install "${_build}" --prefix "${_prefix}")
file(GLOB_RECURSE _standin "${_prefix}/*vesk.so*" "${_prefix}/*vesk_standin.h" "${_prefix}/*StandinTargets*")
if(_standin)
  message(FATAL_ERROR "the stand-in was installed: ${_standin}")
endif()
file(GLOB_RECURSE _bridge "${_prefix}/*/libLedraWrapper.so")
ledra_run(_needed "readelf -d ${_bridge}" COMMAND readelf -d "${_bridge}")
ledra_expect("${_needed}" "NEEDED[^\n]*\\[libvesk\\.so\\.1\\]" "the bridge's link to the platform's library")

ledra_run(_out "configure the outside CMake project against the platform's library"
  COMMAND ${CMAKE_COMMAND} -S "${CONSUMER}" -B "${WORK}/consumer" -G "${GENERATOR}"
          "-DCMAKE_PREFIX_PATH=${_prefix}" "-DLedraWrapper_VESK_LIBRARY=${_platform}/libvesk.so.1")
ledra_run(_out "build it" COMMAND ${CMAKE_COMMAND} --build "${WORK}/consumer")
ledra_run(_out "run it" COMMAND "${WORK}/consumer/consumer" "${WORK}/registry")
ledra_expect("${_out}" "loaded: ${_platform}/libvesk.so.1" "the platform's libvesk.so.1 in use")
ledra_expect("${_out}" "consumer: ok" "the outside CMake project")

# Without being told where the platform's library is, the consumer's
# find_package fails with one readable sentence.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
          ${CMAKE_COMMAND} -S "${CONSUMER}" -B "${WORK}/consumer-unfound" -G "${GENERATOR}"
          "-DCMAKE_PREFIX_PATH=${_prefix}"
  RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
message("== configure the outside CMake project, the platform's library not named\n${_out}")
if(_status EQUAL 0)
  message(FATAL_ERROR "find_package(LedraWrapper) succeeded without the registry library")
endif()
string(REGEX REPLACE "[ \n]+" " " _flat "${_out}")
ledra_expect("${_flat}" "libvesk.so.1 was not found: install the platform's one or the stand-in"
  "the not-found message, in one piece")

# The Debian packages of this build: dpkg-shlibdeps must find the platform's
# library in its folder outside the system ones.
ledra_run(_out "cpack -G DEB without the stand-in" COMMAND cpack -G DEB WORKING_DIRECTORY "${_build}")
file(GLOB _debs "${_build}/libledrawrapper_*.deb")
if(NOT _debs)
  message(FATAL_ERROR "cpack -G DEB made no libledrawrapper package")
endif()
