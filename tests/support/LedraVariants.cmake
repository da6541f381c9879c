# Managed classes that lack a member the bridge uses, made from the real
# sources in platform/java, so that a change to a managed class reaches every
# variant. variants.txt names each variant and its edits; the edits are
# applied at build time by make_variant.cmake.
#
# ledra_variant_jar(<variant> <jar-var>): sets <jar-var> to the jar of
# target ledra_variant_<variant> (made on the first call), which holds every
# managed class, with the files the variant edits replaced by their edited
# copies. It takes the place of ledra.jar on a class path.

set(LEDRA_VARIANT_DEFINITIONS ${CMAKE_CURRENT_LIST_DIR}/variants.txt)
set(LEDRA_VARIANT_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/make_variant.cmake)
set(LEDRA_MANAGED_DIR ${PROJECT_SOURCE_DIR}/platform/java/com/tarsk/mirel/ledra)

function(ledra_variant_jar variant jar_var)
  set(target ledra_variant_${variant})
  if(TARGET ${target})
    get_target_property(_jar ${target} JAR_FILE)
    set(${jar_var} ${_jar} PARENT_SCOPE)
    return()
  endif()
  # Only the heading lines are read here; they hold names, never Java text.
  file(STRINGS ${LEDRA_VARIANT_DEFINITIONS} _lines REGEX "^(variant|file) ")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${LEDRA_VARIANT_DEFINITIONS})
  set(_in FALSE)
  set(_found FALSE)
  set(_generated "")
  file(GLOB _sources CONFIGURE_DEPENDS ${LEDRA_MANAGED_DIR}/*.java)
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^variant ([A-Za-z0-9_]+)$")
      set(_in FALSE)
      if(CMAKE_MATCH_1 STREQUAL variant)
        set(_in TRUE)
        set(_found TRUE)
      endif()
    elseif(_in AND _line MATCHES "^file ([A-Za-z0-9_]+\\.java)( from ([A-Za-z0-9_]+\\.java))?$")
      set(_file ${CMAKE_MATCH_1})
      set(_from ${CMAKE_MATCH_1})
      if(CMAKE_MATCH_3)
        set(_from ${CMAKE_MATCH_3})
      endif()
      if(NOT EXISTS ${LEDRA_MANAGED_DIR}/${_from})
        message(FATAL_ERROR "variant ${variant}: there is no managed class ${_from}")
      endif()
      set(_out ${CMAKE_CURRENT_BINARY_DIR}/variants/${variant}/com/tarsk/mirel/ledra/${_file})
      add_custom_command(OUTPUT ${_out}
        COMMAND ${CMAKE_COMMAND} -DDEFINITIONS=${LEDRA_VARIANT_DEFINITIONS} -DVARIANT=${variant}
                -DTARGET=${_file} -DSOURCE=${LEDRA_MANAGED_DIR}/${_from} -DOUTPUT=${_out}
                -P ${LEDRA_VARIANT_SCRIPT}
        DEPENDS ${LEDRA_VARIANT_DEFINITIONS} ${LEDRA_VARIANT_SCRIPT} ${LEDRA_MANAGED_DIR}/${_from}
        COMMENT "Managed class variant ${variant}: ${_file}"
        VERBATIM)
      list(REMOVE_ITEM _sources ${LEDRA_MANAGED_DIR}/${_file})
      list(APPEND _generated ${_out})
    elseif(_line MATCHES "^file ")
      if(_in)
        message(FATAL_ERROR "variant ${variant}: bad line '${_line}' in ${LEDRA_VARIANT_DEFINITIONS}")
      endif()
    endif()
  endforeach()
  if(NOT _found OR NOT _generated)
    message(FATAL_ERROR "no variant ${variant} with a file to edit in ${LEDRA_VARIANT_DEFINITIONS}")
  endif()
  add_jar(${target} SOURCES ${_sources} ${_generated} OUTPUT_NAME ledra-variant-${variant})
  get_target_property(_jar ${target} JAR_FILE)
  set(${jar_var} ${_jar} PARENT_SCOPE)
endfunction()
