# Run by CPack once a generator has staged the installed files. The archive
# is a tree to unpack anywhere, so its ledrawrapper.pc finds the prefix from
# where the file is, rather than naming the folder CPack staged the tree in.
# Its RUNPATH then goes through the pkgconfig folder, which the tree holds.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(_pc "${CPACK_TEMPORARY_DIRECTORY}/${CPACK_LEDRA_PC_FILE}")
  file(READ "${_pc}" _text)
  string(REGEX REPLACE "^prefix=[^\n]*" "prefix=\${pcfiledir}/${CPACK_LEDRA_PC_TO_PREFIX}" _relocatable "${_text}")
  if(_relocatable STREQUAL _text)
    message(FATAL_ERROR "${_pc} does not begin with its prefix")
  endif()
  file(WRITE "${_pc}" "${_relocatable}")
endif()
