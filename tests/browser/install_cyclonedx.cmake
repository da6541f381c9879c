# Test set-up: installs the CycloneDX project's JavaScript library (its
# official JSON schemas and validator, and the optional packages the
# validator needs) from npm into DIR. Where npm cannot, it says so and
# succeeds: the validation test then skips itself.
#
#   cmake -DNPM=<npm or empty> -DDIR=<dir> -P install_cyclonedx.cmake

set(_packages @cyclonedx/cyclonedx-library ajv ajv-formats ajv-formats-draft2019)
if(EXISTS "${DIR}/node_modules/@cyclonedx/cyclonedx-library/package.json"
   AND EXISTS "${DIR}/node_modules/ajv-formats-draft2019/package.json")
  message("CycloneDX library already installed in ${DIR}")
  return()
endif()
if(NOT NPM)
  message("npm not found: the CycloneDX validation will be skipped")
  return()
endif()
file(MAKE_DIRECTORY "${DIR}")
execute_process(COMMAND ${NPM} install --prefix "${DIR}" --no-audit --no-fund --no-save
                        --loglevel=error ${_packages}
  RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _err TIMEOUT 300)
if(NOT _status EQUAL 0)
  message("npm could not install ${_packages} (${_status}): the CycloneDX validation will be skipped\n${_out}${_err}")
  file(REMOVE_RECURSE "${DIR}/node_modules")
  return()
endif()
message("installed ${_packages} into ${DIR}")
