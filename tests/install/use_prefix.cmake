# Uses an installed PREFIX only, as a program outside the project does.
#   cmake -DSTEP=java|cmake|pkgconfig|browser -DPREFIX=<dir> -DWORK=<dir>
#         -DLIBDIR=<rel> -DJNIDIR=<rel> -DJAVADIR=<rel> -DVERSION=<v>
#         -DJAVA=<java> -DJAVAC=<javac> -DJVM_OPTIONS=<a|b|...> -DSOURCE=<dir>
#         [-DGENERATOR=<cmake generator>] [-DCXX=<compiler>] -P use_prefix.cmake
include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(_root "${WORK}/registry")

# Both libraries must come from the prefix, the registry library found by
# the bridge through its RUNPATH.
function(expect_loaded_from_prefix out)
  ledra_expect("${out}" "loaded: ${PREFIX}/${JNIDIR}/libLedraWrapper.so" "the bridge loaded from the prefix")
  ledra_expect("${out}" "loaded: ${PREFIX}/${LIBDIR}/libvesk.so.1" "libvesk.so.1 loaded from the prefix")
endfunction()

if(STEP STREQUAL "java")
  string(REPLACE "|" ";" _jvm_options "${JVM_OPTIONS}")
  set(_cp "${PREFIX}/${JAVADIR}/ledra.jar")
  # The versioned jar with the unversioned link to it, and what its manifest says.
  file(READ_SYMLINK "${_cp}" _target)
  if(NOT _target STREQUAL "ledra-${VERSION}.jar")
    message(FATAL_ERROR "${_cp} should link to ledra-${VERSION}.jar, links to '${_target}'")
  endif()
  file(ARCHIVE_EXTRACT INPUT "${PREFIX}/${JAVADIR}/ledra-${VERSION}.jar" DESTINATION "${WORK}/jar"
    PATTERNS META-INF/MANIFEST.MF)
  file(READ "${WORK}/jar/META-INF/MANIFEST.MF" _manifest)
  foreach(_line IN ITEMS "Implementation-Title: [^\r\n]+" "Implementation-Version: ${VERSION}\r?\n"
                         "Automatic-Module-Name: com\\.tarsk\\.mirel\\.ledra\r?\n")
    ledra_expect("${_manifest}" "${_line}" "the manifest of ledra-${VERSION}.jar")
  endforeach()
  ledra_run(_out "compile an outside Java program against ${_cp}"
    COMMAND ${JAVAC} --release 17 -Xlint:all -Werror -cp "${_cp}" -d "${WORK}/classes"
            "${SOURCE}/java/OutsideApp.java")
  ledra_run(_out "run it with -Djava.library.path=${PREFIX}/${JNIDIR}"
    COMMAND ${JAVA} ${_jvm_options} "-Djava.library.path=${PREFIX}/${JNIDIR}"
            -cp "${_cp}:${WORK}/classes" OutsideApp "${_root}")
  ledra_expect("${_out}" "outside program: ok" "the outside Java program")
  expect_loaded_from_prefix("${_out}")

elseif(STEP STREQUAL "cmake")
  # The exported targets must name no folder of the JDK this tree was
  # built with: the consumer's own JDK is found by the package.
  file(GLOB _exports "${PREFIX}/${LIBDIR}/cmake/LedraWrapper/*.cmake")
  foreach(_file IN LISTS _exports)
    file(READ "${_file}" _text)
    if(_text MATCHES "/jvm/|jni\\.h|include/linux")
      message(FATAL_ERROR "${_file} names a JDK folder of the build machine")
    endif()
  endforeach()
  # JAVA_HOME unset and set to nothing are the same: the JDK of the javac
  # on the PATH.
  foreach(_java_home IN ITEMS unset empty)
    if(_java_home STREQUAL "unset")
      set(_env --unset=JAVA_HOME)
    else()
      set(_env JAVA_HOME=)
    endif()
    set(_build "${WORK}/build-java-home-${_java_home}")
    ledra_run(_out "configure an outside CMake project with find_package(LedraWrapper CONFIG REQUIRED), JAVA_HOME ${_java_home}"
      COMMAND ${CMAKE_COMMAND} -E env ${_env}
              ${CMAKE_COMMAND} -S "${SOURCE}/consumer" -B "${_build}" -G "${GENERATOR}"
              "-DCMAKE_PREFIX_PATH=${PREFIX}" -DCMAKE_BUILD_TYPE=Release)
    ledra_run(_out "build it" COMMAND ${CMAKE_COMMAND} --build "${_build}")
    ledra_run(_out "run it" COMMAND "${_build}/consumer" "${_root}")
    ledra_expect("${_out}" "consumer: ok" "the outside CMake project")
    expect_loaded_from_prefix("${_out}")
  endforeach()
  # A JDK without AWT's library, as Debian's default-jdk-headless gives:
  # the package needs the JNI headers only. Every folder holding libjawt.so
  # of this machine's JDKs is hidden from the consumer's searches.
  get_filename_component(_javac "${JAVAC}" REALPATH)
  get_filename_component(_jdk "${_javac}/../.." ABSOLUTE)
  file(GLOB _awt_libraries "${_jdk}/lib/libjawt.so" "/usr/lib/jvm/*/lib/libjawt.so")
  set(_awt_folders)
  foreach(_library IN LISTS _awt_libraries)
    get_filename_component(_folder "${_library}" DIRECTORY)
    list(APPEND _awt_folders "${_folder}")
  endforeach()
  file(WRITE "${WORK}/headless-jdk.cmake" "set(CMAKE_IGNORE_PATH \"${_awt_folders}\" CACHE STRING \"\")\n")
  set(_build "${WORK}/build-headless-jdk")
  ledra_run(_out "configure an outside CMake project with find_package(LedraWrapper CONFIG REQUIRED), no libjawt.so"
    COMMAND ${CMAKE_COMMAND} -C "${WORK}/headless-jdk.cmake" -S "${SOURCE}/consumer" -B "${_build}"
            -G "${GENERATOR}" "-DCMAKE_PREFIX_PATH=${PREFIX}" -DCMAKE_BUILD_TYPE=Release)
  ledra_run(_out "build it" COMMAND ${CMAKE_COMMAND} --build "${_build}")
  ledra_run(_out "run it" COMMAND "${_build}/consumer" "${_root}")
  ledra_expect("${_out}" "consumer: ok" "the outside CMake project without libjawt.so")
  expect_loaded_from_prefix("${_out}")

elseif(STEP STREQUAL "pkgconfig")
  find_program(_pkg_config pkg-config REQUIRED)
  set(ENV{PKG_CONFIG_PATH} "${PREFIX}/${LIBDIR}/pkgconfig")
  # A JDK other than the default one is named the documented way.
  get_filename_component(_javac "${JAVAC}" REALPATH)
  get_filename_component(_java_home "${_javac}/../.." ABSOLUTE)
  ledra_run(_version "pkg-config --modversion" COMMAND ${_pkg_config} --modversion ledrawrapper)
  ledra_expect("${_version}" "^${VERSION}\n$" "the pkg-config version")
  ledra_run(_flags "pkg-config --cflags --libs"
    COMMAND ${_pkg_config} --define-variable=java_home=${_java_home} --cflags --libs ledrawrapper)
  ledra_run(_libdir "pkg-config --variable=libdir" COMMAND ${_pkg_config} --variable=libdir ledrawrapper)
  string(STRIP "${_flags}" _flags)
  string(STRIP "${_libdir}" _libdir)
  separate_arguments(_flags UNIX_COMMAND "${_flags}")
  # The prefix's library folder is no system one, so the program says where
  # libvesk.so.1 is, as any program linked against a private prefix does.
  ledra_run(_out "compile and link with the pkg-config flags"
    COMMAND ${CXX} -std=c++17 -Wall -Wextra -Werror "${SOURCE}/consumer/consumer.cpp"
            ${_flags} "-Wl,-rpath,${_libdir}" -o "${WORK}/consumer")
  ledra_run(_out "run it" COMMAND "${WORK}/consumer" "${_root}")
  ledra_expect("${_out}" "consumer: ok" "the pkg-config build")
  expect_loaded_from_prefix("${_out}")
  # The program must not need the pkg-config file's folder once built, as
  # where only the runtime is installed. No other check uses that folder.
  set(_pc_dir "${PREFIX}/${LIBDIR}/pkgconfig")
  file(RENAME "${_pc_dir}" "${_pc_dir}.hidden")
  execute_process(COMMAND "${WORK}/consumer" "${_root}"
    RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  file(RENAME "${_pc_dir}.hidden" "${_pc_dir}")
  message("== run it without ${_pc_dir}\n${_out}")
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "the pkg-config build does not run without ${_pc_dir}: exit status ${_status}")
  endif()
  expect_loaded_from_prefix("${_out}")

elseif(STEP STREQUAL "browser")
  if(NOT EXISTS "${PREFIX}/bin/ledra-browser")
    message(FATAL_ERROR "${PREFIX}/bin/ledra-browser is not installed: the browser component installs it")
  endif()
  ledra_run(_out "the installed launcher" COMMAND ${LEDRA_CHECKED_JNI} "${PREFIX}/bin/ledra-browser" --version)
  ledra_expect("${_out}" "(^|[^0-9.])${VERSION}([^0-9.]|$)" "ledra-browser --version")

else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
