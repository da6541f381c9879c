# Installs the build tree, component by component, into a fresh PREFIX, as a
# user does with cmake --install.
#   cmake -DBUILD_DIR=<dir> -DPREFIX=<dir> -DCOMPONENTS=<a|b|...> -P install_prefix.cmake
include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)
file(REMOVE_RECURSE "${PREFIX}")
string(REPLACE "|" ";" COMPONENTS "${COMPONENTS}")
foreach(_component IN LISTS COMPONENTS)
  ledra_run(_out "install the ${_component} component"
    COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}" --component ${_component})
endforeach()
