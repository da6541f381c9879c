# ledra_jar_manifest(<out-var> TITLE <title> MODULE <automatic module name>
#                    [CLASS_PATH <jar relative to this one>...]):
# writes a jar manifest that names the jar, its version (the project's) and
# the module name it has on a module path, and sets <out-var> to its path
# for add_jar(... MANIFEST).
function(ledra_jar_manifest out_var)
  cmake_parse_arguments(ARG "" "TITLE;MODULE" "CLASS_PATH" ${ARGN})
  if(NOT ARG_TITLE OR NOT ARG_MODULE)
    message(FATAL_ERROR "ledra_jar_manifest: TITLE and MODULE are required")
  endif()
  set(_file "${CMAKE_CURRENT_BINARY_DIR}/${ARG_MODULE}.MF")
  set(_class_path "")
  if(ARG_CLASS_PATH)
    list(JOIN ARG_CLASS_PATH " " _class_path)
    set(_class_path "Class-Path: ${_class_path}\n")
  endif()
  file(CONFIGURE OUTPUT "${_file}" @ONLY CONTENT
"Implementation-Title: ${ARG_TITLE}
Implementation-Version: ${PROJECT_VERSION}
Automatic-Module-Name: ${ARG_MODULE}
${_class_path}")
  set(${out_var} "${_file}" PARENT_SCOPE)
endfunction()

# ledra_jar_manifest_dependency(<jar target> <manifest>): rebuilds the jar
# when its manifest changes (a new project version), which add_jar alone
# does not. Call it in the directory of the add_jar.
function(ledra_jar_manifest_dependency target manifest)
  get_target_property(_jar ${target} JAR_FILE)
  add_custom_command(OUTPUT ${_jar} APPEND DEPENDS ${manifest})
endfunction()
