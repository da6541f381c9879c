# What a consumer builds against: the CMake package LedraWrapper
# (find_package(LedraWrapper CONFIG)) and the pkg-config file ledrawrapper.pc,
# both in the development component.
include(CMakePackageConfigHelpers)

install(EXPORT LedraWrapperTargets NAMESPACE LedraWrapper::
  DESTINATION ${LEDRA_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(cmake/LedraWrapperConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/LedraWrapperConfig.cmake
  INSTALL_DESTINATION ${LEDRA_INSTALL_CMAKEDIR}
  PATH_VARS LEDRA_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/LedraWrapperConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/LedraWrapperConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/LedraWrapperConfigVersion.cmake
  DESTINATION ${LEDRA_INSTALL_CMAKEDIR} COMPONENT development)

# pkg-config: the prefix is found from where the file is, so that it holds
# for any --prefix given at install time and wherever the tree is unpacked.
file(RELATIVE_PATH LEDRA_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" LEDRA_PC_TO_PREFIX "${LEDRA_PC_TO_PREFIX}")
configure_file(cmake/ledrawrapper.pc.in ${CMAKE_CURRENT_BINARY_DIR}/ledrawrapper.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ledrawrapper.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
