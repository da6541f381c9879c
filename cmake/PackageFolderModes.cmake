# Run by CPack once a generator has staged the installed files, after the
# other pre-build scripts: every folder of the staged trees becomes 0755, so
# the umask of whoever builds does not reach a package. install() creates
# the folders it needs with the umask's modes, and
# CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS does not reach them in the
# staged trees. Files keep the modes install() gave them.
file(GLOB_RECURSE _folders LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
list(APPEND _folders "${CPACK_TEMPORARY_DIRECTORY}")
foreach(_folder IN LISTS _folders)
  if(IS_DIRECTORY "${_folder}" AND NOT IS_SYMLINK "${_folder}")
    file(CHMOD "${_folder}" DIRECTORY_PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
