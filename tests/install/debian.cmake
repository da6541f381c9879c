# The Debian packages and the archive, made by CPack from a build configured
# as a Debian package build is (--prefix /usr, no tests), checked without
# installing anything on this machine.
#   cmake -DSTEP=build -DSOURCE_DIR=<src> -DWORK=<dir> -DGENERATOR=<gen> -DVERSION=<v> -P debian.cmake
#   cmake -DSTEP=contents|lintian|unpacked|browser -DWORK=<dir> -DVERSION=<v>
#         -DJAVA=<java> -DJVM_OPTIONS=<a|b|...> -P debian.cmake
include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)
set(_build "${WORK}/build")
# The browser's package is checked on its own (STEP browser), so that every
# other check stands without it.
set(_packages libledrawrapper libledrawrapper-dev libledrawrapper-doc libvesk-standin)
set(_browser_package ledra-browser)
set(_unpacked "${WORK}/unpacked")

function(deb_of package out_var)
  file(GLOB _deb "${_build}/${package}_${VERSION}-*.deb")
  list(LENGTH _deb _n)
  if(NOT _n EQUAL 1)
    message(FATAL_ERROR "expected one package ${package}_${VERSION}-*.deb in ${_build}, found ${_n}")
  endif()
  set(${out_var} "${_deb}" PARENT_SCOPE)
endfunction()

# Appends to <missing-var> each folder in <listing> (dpkg-deb -c or tar -tv
# lines) whose mode is not drwxr-xr-x: the builder's umask must not reach a
# package.
function(expect_public_folders listing what missing_var)
  set(_missing "${${missing_var}}")
  string(REPLACE "\n" ";" _lines "${listing}")
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^d" AND NOT _line MATCHES "^drwxr-xr-x ")
      list(APPEND _missing "${what}: folder not 0755: ${_line}")
    endif()
  endforeach()
  set(${missing_var} "${_missing}" PARENT_SCOPE)
endfunction()

if(STEP STREQUAL "build")
  file(REMOVE_RECURSE "${WORK}")
  include(ProcessorCount)
  ProcessorCount(_jobs)
  if(_jobs GREATER 4 OR _jobs EQUAL 0)
    set(_jobs 4)
  endif()
  # Under a umask that would leave every new folder private, which must not
  # reach the packages.
  set(_umask sh -c "umask 077 && exec \"$@\"" sh)
  ledra_run(_out "configure the package build"
    COMMAND ${_umask} ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${_build}" -G "${GENERATOR}"
            -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr -DLEDRA_BUILD_TESTS=OFF)
  ledra_run(_out "build it" COMMAND ${_umask} ${CMAKE_COMMAND} --build "${_build}" --parallel ${_jobs})
  ledra_run(_out "cpack -G DEB" COMMAND ${_umask} cpack -G DEB WORKING_DIRECTORY "${_build}")
  ledra_run(_out "cpack -G TGZ" COMMAND ${_umask} cpack -G TGZ WORKING_DIRECTORY "${_build}")
  foreach(_package IN LISTS _packages)
    deb_of(${_package} _deb)
  endforeach()

elseif(STEP STREQUAL "contents")
  # What each package must hold, as dpkg-deb lists it.
  execute_process(COMMAND dpkg-architecture -qDEB_HOST_MULTIARCH
    OUTPUT_VARIABLE _multiarch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(_lib "./usr/lib/${_multiarch}")
  set(_expect_libledrawrapper
    "${_lib}/jni/libLedraWrapper.so" "./usr/share/java/ledra-${VERSION}.jar"
    "./usr/share/java/ledra.jar -> ledra-${VERSION}.jar")
  set(_expect_libledrawrapper-dev
    "./usr/include/ledra/LedraWrapper.h" "./usr/include/ledra/vesk.h"
    "${_lib}/cmake/LedraWrapper/LedraWrapperConfig.cmake"
    "${_lib}/cmake/LedraWrapper/LedraWrapperTargets.cmake" "${_lib}/pkgconfig/ledrawrapper.pc")
  set(_expect_libledrawrapper-doc
    "./usr/share/doc/ledra/api/index.html"
    "./usr/share/doc/ledra/api/com/tarsk/mirel/ledra/LedraAPI.html"
    "./usr/share/doc/ledra/examples/RegistryExample.java"
    "./usr/share/doc/ledra/examples/ledra-example.jar" "./usr/share/doc/ledra/README.md")
  set(_expect_libvesk-standin
    "${_lib}/libvesk.so.1" "${_lib}/libvesk.so -> libvesk.so.1" "./usr/include/ledra/vesk_standin.h"
    "${_lib}/cmake/LedraWrapper/LedraWrapperStandinTargets.cmake")
  set(_missing "")
  foreach(_package IN LISTS _packages)
    deb_of(${_package} _deb)
    ledra_run(_list "dpkg-deb -c ${_package}" COMMAND dpkg-deb -c "${_deb}")
    expect_public_folders("${_list}" ${_package} _missing)
    foreach(_path IN LISTS _expect_${_package}
                  ITEMS "./usr/share/doc/${_package}/copyright"
                        "./usr/share/doc/${_package}/changelog.Debian.gz")
      string(FIND "${_list}" " ${_path}\n" _at)
      if(_at EQUAL -1)
        list(APPEND _missing "${_package}: ${_path}")
      endif()
    endforeach()
    # The registry library may be the platform's: nothing hard-depends on
    # the stand-in.
    ledra_run(_depends "dpkg-deb -f ${_package} Depends" COMMAND dpkg-deb -f "${_deb}" Depends)
    if(_depends MATCHES "libvesk-standin")
      list(APPEND _missing "${_package}: Depends on libvesk-standin")
    endif()
    set(_depends_${_package} "${_depends}")
  endforeach()
  if(NOT _depends_libvesk-standin MATCHES "libsqlite3")
    list(APPEND _missing "libvesk-standin: no dependency on libsqlite3 (from dpkg-shlibdeps)")
  endif()
  # ledrawrapper.pc names the default JDK's headers.
  if(NOT _depends_libledrawrapper-dev MATCHES "(^|[ ,])default-jdk-headless([ ,(\n]|$)")
    list(APPEND _missing "libledrawrapper-dev: no dependency on default-jdk-headless")
  endif()
  # The example jar's Class-Path names the ledra.jar of libledrawrapper.
  deb_of(libledrawrapper-doc _deb)
  ledra_run(_recommends "dpkg-deb -f libledrawrapper-doc Recommends"
    COMMAND dpkg-deb -f "${_deb}" Recommends)
  if(NOT _recommends MATCHES "(^|[ ,])libledrawrapper([ ,(\n]|$)")
    list(APPEND _missing "libledrawrapper-doc: no Recommends on libledrawrapper")
  endif()
  # The installed pkg-config file names /usr itself, so that the RUNPATH it
  # gives a program does not go through its own folder, which only this
  # package installs.
  deb_of(libledrawrapper-dev _deb)
  execute_process(COMMAND dpkg-deb --fsys-tarfile "${_deb}"
                  COMMAND tar -xO "${_lib}/pkgconfig/ledrawrapper.pc"
                  OUTPUT_VARIABLE _pc COMMAND_ERROR_IS_FATAL ANY)
  if(NOT _pc MATCHES "^prefix=/usr\n")
    list(APPEND _missing "libledrawrapper-dev: ledrawrapper.pc does not name prefix=/usr:\n${_pc}")
  endif()
  # The archive holds the whole tree, which works wherever it is unpacked.
  file(GLOB _tgz "${_build}/ledra-${VERSION}-*.tar.gz")
  if(NOT _tgz)
    list(APPEND _missing "no ledra-${VERSION}-*.tar.gz")
  else()
    ledra_run(_list "tar -tvzf ${_tgz}" COMMAND tar -tvzf "${_tgz}")
    expect_public_folders("${_list}" archive _missing)
    foreach(_path IN ITEMS "/jni/libLedraWrapper.so" "/libvesk.so.1" "/share/java/ledra.jar"
                           "/share/doc/ledra/api/index.html" "/share/doc/ledra/README.md")
      string(FIND "${_list}" "${_path}" _at)
      if(_at EQUAL -1)
        list(APPEND _missing "archive: ${_path}")
      endif()
    endforeach()
    set(_archive "${WORK}/archive")
    file(REMOVE_RECURSE "${_archive}")
    file(MAKE_DIRECTORY "${_archive}")
    ledra_run(_out "tar -xzf ${_tgz}" COMMAND tar -xzf "${_tgz}" -C "${_archive}")
    file(GLOB_RECURSE _archive_pc "${_archive}/*/ledrawrapper.pc")
    find_program(_pkg_config pkg-config)
    if(NOT _archive_pc)
      list(APPEND _missing "archive: ledrawrapper.pc")
    elseif(_pkg_config)
      get_filename_component(_pc_dir "${_archive_pc}" DIRECTORY)
      ledra_run(_jnidir "pkg-config --variable=jnidir, the archive unpacked"
        COMMAND ${CMAKE_COMMAND} -E env "PKG_CONFIG_PATH=${_pc_dir}"
                ${_pkg_config} --variable=jnidir ledrawrapper)
      string(STRIP "${_jnidir}" _jnidir)
      string(FIND "${_jnidir}" "${_archive}/" _at)
      if(NOT _at EQUAL 0 OR NOT EXISTS "${_jnidir}/libLedraWrapper.so")
        list(APPEND _missing "archive: ledrawrapper.pc names jnidir ${_jnidir}, not the JNI folder of the unpacked tree")
      endif()
    endif()
  endif()
  if(_missing)
    list(JOIN _missing "\n  " _missing)
    message(FATAL_ERROR "the packages lack:\n  ${_missing}")
  endif()

elseif(STEP STREQUAL "lintian")
  find_program(_lintian lintian)
  if(NOT _lintian)
    include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/DebianPackages.cmake)
    ledra_install_debian_package(lintian "lintian (the package check)")
    find_program(_lintian lintian NO_CACHE)
    if(NOT _lintian)
      message("SKIPPED: lintian is not installed and could not be installed here "
              "(that needs root and apt-get: apt-get install lintian)")
      cmake_language(EXIT 77)
    endif()
  endif()
  set(_debs "")
  foreach(_package IN LISTS _packages)
    deb_of(${_package} _deb)
    list(APPEND _debs "${_deb}")
  endforeach()
  file(GLOB _browser_deb "${_build}/${_browser_package}_${VERSION}-*.deb")
  list(APPEND _debs ${_browser_deb})
  # lintian's exit status is 0 unless it finds errors (or fails itself).
  execute_process(COMMAND ${_lintian} --fail-on error --no-tag-display-limit ${_debs}
    RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  message("== lintian\n${_out}")
  if(NOT _status EQUAL 0 OR _out MATCHES "(^|\n)E: ")
    message(FATAL_ERROR "lintian reports errors (exit status ${_status})")
  endif()

elseif(STEP STREQUAL "unpacked" OR STEP STREQUAL "browser")
  # Unpacked, never installed: the tree works from wherever it is.
  file(REMOVE_RECURSE "${_unpacked}-${STEP}")
  set(_tree "${_unpacked}-${STEP}")
  set(_unpack ${_packages})
  if(STEP STREQUAL "browser")
    list(APPEND _unpack ${_browser_package})
  endif()
  foreach(_package IN LISTS _unpack)
    deb_of(${_package} _deb)
    ledra_run(_out "dpkg-deb -x ${_package}" COMMAND dpkg-deb -x "${_deb}" "${_tree}")
  endforeach()
  execute_process(COMMAND dpkg-architecture -qDEB_HOST_MULTIARCH
    OUTPUT_VARIABLE _multiarch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(_root "${_tree}-registry")
  file(REMOVE_RECURSE "${_root}")
  string(REPLACE "|" ";" _jvm_options "${JVM_OPTIONS}")
  if(STEP STREQUAL "unpacked")
    ledra_run(_out "the example from the unpacked tree, keeping its components"
      COMMAND ${JAVA} ${_jvm_options} "-Djava.library.path=${_tree}/usr/lib/${_multiarch}/jni"
              -jar "${_tree}/usr/share/doc/ledra/examples/ledra-example.jar" --keep "${_root}")
    ledra_expect("${_out}" "Example finished: [0-9]+ components kept" "the example from the unpacked tree")
  else()
    deb_of(${_browser_package} _deb)
    ledra_run(_list "dpkg-deb -c ${_browser_package}" COMMAND dpkg-deb -c "${_deb}")
    set(_private "")
    expect_public_folders("${_list}" ${_browser_package} _private)
    if(_private)
      list(JOIN _private "\n  " _private)
      message(FATAL_ERROR "${_private}")
    endif()
    foreach(_path IN ITEMS "./usr/bin/ledra-browser" "./usr/share/java/ledra-browser-${VERSION}.jar"
                           "./usr/share/man/man1/ledra-browser.1.gz"
                           "./usr/share/doc/${_browser_package}/copyright")
      string(FIND "${_list}" " ${_path}" _at)
      if(_at EQUAL -1)
        message(FATAL_ERROR "${_browser_package} lacks ${_path}")
      endif()
    endforeach()
    ledra_run(_depends "dpkg-deb -f ${_browser_package} Depends" COMMAND dpkg-deb -f "${_deb}" Depends)
    # Every jar the installed launcher adds has its package here.
    foreach(_need IN ITEMS libledrawrapper libpicocli-java libgoogle-gson-java libxerial-sqlite-jdbc-java libicu4j-java
                           java17-runtime-headless)
      if(NOT _depends MATCHES "${_need}")
        message(FATAL_ERROR "${_browser_package} does not depend on ${_need}")
      endif()
    endforeach()
    if(_depends MATCHES "libvesk-standin")
      message(FATAL_ERROR "${_browser_package} depends on libvesk-standin")
    endif()
    # The launcher names this architecture's library folders.
    ledra_run(_arch "dpkg-deb -f ${_browser_package} Architecture"
      COMMAND dpkg-deb -f "${_deb}" Architecture)
    execute_process(COMMAND dpkg --print-architecture
      OUTPUT_VARIABLE _host_arch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(STRIP "${_arch}" _arch)
    if(NOT _arch STREQUAL _host_arch)
      message(FATAL_ERROR "${_browser_package} is Architecture ${_arch}, not ${_host_arch}: "
                          "its launcher names ${_multiarch} folders")
    endif()
    ledra_run(_out "ledra-browser --version from the unpacked tree"
      COMMAND ${LEDRA_CHECKED_JNI} "${_tree}/usr/bin/ledra-browser" --version)
    ledra_expect("${_out}" "(^|[^0-9.])${VERSION}([^0-9.]|$)" "ledra-browser --version")
    ledra_run(_out "the example from the unpacked tree, keeping its components"
      COMMAND ${JAVA} ${_jvm_options} "-Djava.library.path=${_tree}/usr/lib/${_multiarch}/jni"
              -jar "${_tree}/usr/share/doc/ledra/examples/ledra-example.jar" --keep "${_root}")
    ledra_run(_out "ledra-browser list from the unpacked tree"
      COMMAND ${LEDRA_CHECKED_JNI} "${_tree}/usr/bin/ledra-browser" --root "${_root}" list)
    ledra_expect("${_out}" "com.example.notepad#[0-9]+ +product" "ledra-browser list")
  endif()

else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
