# Packages made with CPack from the install components: one Debian package
# per component (cpack -G DEB, from a build configured with --prefix /usr)
# and one .tar.gz of the whole installed tree (cpack -G TGZ).

set(CPACK_PACKAGE_NAME ledra)
set(CPACK_PACKAGE_VENDOR "LedraWrapper developers")
set(CPACK_PACKAGE_CONTACT "LedraWrapper developers <ledra@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackProject.cmake)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/packaging/copyright)
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_STRIP_FILES ON)
# The umask of whoever builds must not reach the packages. This setting does
# not reach the folders install() creates in the staged trees;
# PackageFolderModes.cmake, run before each package is made, does.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_COMPONENTS_ALL runtime development browser docs standin)
if(NOT LEDRA_BUILD_STANDIN)
  list(REMOVE_ITEM CPACK_COMPONENTS_ALL standin)
endif()
if(NOT LEDRA_BUILD_EXAMPLES)
  list(REMOVE_ITEM CPACK_COMPONENTS_ALL browser)
endif()

# The archive holds everything in one tree; the Debian packages split it.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
if(LEDRA_BUILD_STANDIN)
  # dpkg-shlibdeps runs in each component's staged tree; the bridge's
  # libvesk.so.1 is the one staged for the stand-in's package beside it. It
  # adds no dependency (the library may be the platform's), only lets the
  # bridge's other libraries be resolved.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "../standin/usr/${CMAKE_INSTALL_LIBDIR}")
elseif(LEDRA_VESK_LIBRARY)
  # The platform's library, where configure was told it is: a folder the
  # loader does not search must be named to dpkg-shlibdeps, or it cannot
  # resolve the bridge's libvesk.so.1. The system folders need no naming.
  get_filename_component(_ledra_vesk_dir "${LEDRA_VESK_LIBRARY}" DIRECTORY)
  if(NOT _ledra_vesk_dir IN_LIST CMAKE_C_IMPLICIT_LINK_DIRECTORIES)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${_ledra_vesk_dir}")
  endif()
endif()
set(_ledra_deb_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libledrawrapper)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION java)
# The registry library is the platform's; the stand-in only stands in for it.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS libvesk-standin)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "Java interface to the software registry
The JNI library libLedraWrapper.so and the managed classes in ledra.jar
(package com.tarsk.mirel.ledra) through which Java programs read and write
the software registry that installers record products, features and
elements in. It needs the registry library libvesk.so.1, from the platform
or from the package libvesk-standin.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libledrawrapper-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# ledrawrapper.pc names the JNI headers of Debian's default JDK.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libledrawrapper (= ${_ledra_deb_version}), default-jdk-headless")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SUGGESTS "libvesk-standin")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "Java interface to the software registry (development files)
Headers of the JNI bridge libLedraWrapper.so and of the registry records,
the CMake package LedraWrapper (find_package(LedraWrapper CONFIG)) and the
pkg-config file ledrawrapper.pc, for native code that uses the bridge's
conversion helpers.")

set(CPACK_DEBIAN_BROWSER_PACKAGE_NAME ledra-browser)
set(CPACK_DEBIAN_BROWSER_PACKAGE_SECTION admin)
# Not Architecture all: the launcher names this architecture's library
# folders (/usr/lib/<multiarch>/jni).
set(CPACK_DEBIAN_BROWSER_PACKAGE_DEPENDS
  "libledrawrapper (>= ${_ledra_deb_version}), libpicocli-java, libgoogle-gson-java, libxerial-sqlite-jdbc-java, libicu4j-java, default-jre-headless (>= 2:1.17) | java17-runtime-headless")
set(CPACK_DEBIAN_BROWSER_PACKAGE_RECOMMENDS libvesk-standin)
# Its man page refers to the README for the output formats.
set(CPACK_DEBIAN_BROWSER_PACKAGE_SUGGESTS libledrawrapper-doc)
set(CPACK_DEBIAN_BROWSER_DESCRIPTION "command-line browser of the software registry
ledra-browser lists, shows and checks the products, features and elements
recorded in the software registry, and removes them, through the Java
interface of libledrawrapper.")

set(CPACK_DEBIAN_DOCS_PACKAGE_NAME libledrawrapper-doc)
set(CPACK_DEBIAN_DOCS_PACKAGE_SECTION doc)
set(CPACK_DEBIAN_DOCS_PACKAGE_ARCHITECTURE all)
# The example jar's Class-Path names the ledra.jar of libledrawrapper.
set(CPACK_DEBIAN_DOCS_PACKAGE_RECOMMENDS libledrawrapper)
set(CPACK_DEBIAN_DOCS_DESCRIPTION "Java interface to the software registry (documentation)
The API documentation of the package com.tarsk.mirel.ledra, the project's
README (which describes the browser's output formats), and an example
program, with its sources, that goes through one product's life in the
registry.")

set(CPACK_DEBIAN_STANDIN_PACKAGE_NAME libvesk-standin)
set(CPACK_DEBIAN_STANDIN_PACKAGE_SECTION libs)
# A public shared library: the loader's cache is refreshed by the trigger.
set(CPACK_DEBIAN_STANDIN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/standin/triggers)
set(CPACK_DEBIAN_STANDIN_DESCRIPTION "stand-in software registry library on SQLite
libvesk.so.1 keeping the software registry in one SQLite database under the
registry root, for machines whose platform does not provide the registry
library. Its header and link-time name are included.")

# Debian wants a copyright file and a changelog in every package's
# documentation folder; they are added to the staged tree of each Debian
# package only.
# The archive's pkg-config file finds its prefix from where it is.
# Then every staged folder is made 0755, those just made included.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianDocs.cmake
                            ${PROJECT_SOURCE_DIR}/cmake/ArchivePkgConfig.cmake
                            ${PROJECT_SOURCE_DIR}/cmake/PackageFolderModes.cmake)
set(CPACK_LEDRA_PC_FILE ${CMAKE_INSTALL_LIBDIR}/pkgconfig/ledrawrapper.pc)
file(RELATIVE_PATH CPACK_LEDRA_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" CPACK_LEDRA_PC_TO_PREFIX "${CPACK_LEDRA_PC_TO_PREFIX}")
set(CPACK_LEDRA_COPYRIGHT ${PROJECT_SOURCE_DIR}/packaging/copyright)
set(CPACK_LEDRA_CHANGELOG ${PROJECT_SOURCE_DIR}/packaging/changelog.Debian.in)
set(CPACK_LEDRA_DEB_VERSION ${_ledra_deb_version})

include(CPack)

cpack_add_component(runtime DISPLAY_NAME "Bridge and managed classes")
cpack_add_component(development DISPLAY_NAME "Headers, CMake and pkg-config packages" DEPENDS runtime)
cpack_add_component(browser DISPLAY_NAME "Registry browser" DEPENDS runtime)
cpack_add_component(docs DISPLAY_NAME "API documentation and example")
cpack_add_component(standin DISPLAY_NAME "Stand-in registry library")
