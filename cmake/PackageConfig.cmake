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

# pkg-config: the file names the prefix it is installed under (the --prefix
# of cmake --install, /usr in the Debian packages), written at install time.
# The RUNPATH it gives a program must name the JNI folder itself: a path
# through the pkgconfig folder stops working wherever that folder is not
# installed, as on a machine without the development package. The archive,
# a tree to unpack anywhere, finds its prefix from where the file is
# instead (ArchivePkgConfig.cmake).
set(LEDRA_PC_PREFIX "@LEDRA_PC_PREFIX@")  # left for the install to fill in
configure_file(cmake/ledrawrapper.pc.in ${CMAKE_CURRENT_BINARY_DIR}/ledrawrapper.pc.in @ONLY)
configure_file(cmake/InstallPkgConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/InstallPkgConfig.cmake @ONLY)
install(SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/InstallPkgConfig.cmake COMPONENT development)
