# Run by CPack once a generator has staged the installed files: for Debian
# packages, adds /usr/share/doc/<package>/copyright and changelog.Debian.gz
# to each component's tree and compresses the man pages, as Debian policy
# asks of every package.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

find_program(_gzip gzip REQUIRED)
# string(TIMESTAMP) takes SOURCE_DATE_EPOCH when it is set, for
# reproducible packages.
string(TIMESTAMP CPACK_LEDRA_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

foreach(_component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER "${_component}" _upper)
  set(CPACK_LEDRA_PACKAGE "${CPACK_DEBIAN_${_upper}_PACKAGE_NAME}")
  set(_tree "${CPACK_TEMPORARY_DIRECTORY}/${_component}")
  if(NOT IS_DIRECTORY "${_tree}")
    continue()
  endif()
  set(_doc "${_tree}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${CPACK_LEDRA_PACKAGE}")
  file(MAKE_DIRECTORY "${_doc}")
  file(COPY_FILE "${CPACK_LEDRA_COPYRIGHT}" "${_doc}/copyright")
  configure_file("${CPACK_LEDRA_CHANGELOG}" "${_doc}/changelog.Debian" @ONLY)
  execute_process(COMMAND ${_gzip} -9nf "${_doc}/changelog.Debian" COMMAND_ERROR_IS_FATAL ANY)
  file(CHMOD "${_doc}/copyright" "${_doc}/changelog.Debian.gz"
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

  file(GLOB_RECURSE _pages "${_tree}${CPACK_PACKAGING_INSTALL_PREFIX}/share/man/*")
  list(FILTER _pages INCLUDE REGEX "\\.[1-9]$")
  foreach(_page IN LISTS _pages)
    execute_process(COMMAND ${_gzip} -9nf "${_page}" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endforeach()
