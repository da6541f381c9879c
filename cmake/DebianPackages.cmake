# Finding what the build takes from Debian packages. As root with apt-get at
# hand, a missing package is installed at configure time (with an
# `apt-get update` and a second try when the first install fails);
# otherwise configure stops and names the package.

# ledra_install_debian_package(<package> <what>): installs <package> when
# configure may; <what> says in the log why it is needed.
function(ledra_install_debian_package package what)
  execute_process(COMMAND id -u OUTPUT_VARIABLE _uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  find_program(LEDRA_APT_GET apt-get)
  if(NOT _uid STREQUAL "0" OR NOT LEDRA_APT_GET)
    return()
  endif()
  message(STATUS "${what} missing: installing the Debian package ${package}")
  set(ENV{DEBIAN_FRONTEND} noninteractive)
  # Waits for another apt or dpkg run rather than fail at once on its lock.
  set(_wait -o DPkg::Lock::Timeout=300)
  execute_process(COMMAND ${LEDRA_APT_GET} install ${_wait} -y ${package} RESULT_VARIABLE _apt)
  if(NOT _apt EQUAL 0)
    execute_process(COMMAND ${LEDRA_APT_GET} update)
    execute_process(COMMAND ${LEDRA_APT_GET} install ${_wait} -y ${package} RESULT_VARIABLE _apt)
  endif()
endfunction()

# ledra_find_debian_jar(<var> <jar file name> <package> <what>): sets the
# cache variable <var> to /usr/share/java/<jar file name>.
function(ledra_find_debian_jar var jar package what)
  find_file(${var} ${jar} PATHS /usr/share/java NO_DEFAULT_PATH)
  if(NOT ${var})
    ledra_install_debian_package(${package} "${what}")
    unset(${var} CACHE)
    find_file(${var} ${jar} PATHS /usr/share/java NO_DEFAULT_PATH)
  endif()
  if(NOT ${var})
    message(FATAL_ERROR "${what} is needed: install the Debian package ${package} "
                        "(apt-get install ${package}) and configure again.")
  endif()
endfunction()
