# Read by cpack for each generator. CPackDeb puts the project's summary in
# front of every component package's own description unless the summary is
# CPack's default; each Debian package's synopsis is the first line of its
# own description instead.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY}")
endif()
