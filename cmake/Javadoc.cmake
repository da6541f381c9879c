# ledra_javadoc(TARGET <name> SOURCEPATH <dir> SOURCES <file>... PACKAGES <pkg>...
#               TITLE <title> DESTINATION <dir>):
# the API documentation, built with the default target and installed with
# the docs component. UseJava's create_javadoc cannot pass -Xdoclint or
# -Werror, reruns on every build and installs outside any component, so the
# command is spelled out here; a missing tag or a broken link fails it.
function(ledra_javadoc)
  cmake_parse_arguments(ARG "" "TARGET;SOURCEPATH;TITLE;DESTINATION" "SOURCES;PACKAGES" ${ARGN})
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/javadoc/${ARG_TARGET})
  set(_stamp ${CMAKE_CURRENT_BINARY_DIR}/javadoc/${ARG_TARGET}.stamp)
  add_custom_command(OUTPUT ${_stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${_out}
    COMMAND ${Java_JAVADOC_EXECUTABLE} -quiet -Xdoclint:all -Werror --release 17
            -d ${_out} -sourcepath ${ARG_SOURCEPATH}
            -doctitle ${ARG_TITLE} -windowtitle ${ARG_TITLE}
            ${ARG_PACKAGES}
    COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
    DEPENDS ${ARG_SOURCES}
    COMMENT "Javadoc of ${ARG_PACKAGES}"
    VERBATIM)
  add_custom_target(${ARG_TARGET} ALL DEPENDS ${_stamp})
  install(DIRECTORY ${_out}/ DESTINATION ${ARG_DESTINATION} COMPONENT docs)
endfunction()
