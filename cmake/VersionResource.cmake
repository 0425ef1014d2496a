# A Windows version resource (the Details tab of a file's properties) for a
# DLL or program of the project, with the project's version and the file's
# own name.
# usage: vezuru_add_version_resource(TARGET "description")
function(vezuru_add_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  set(file_name "$<TARGET_FILE_NAME:${target}>")
  set(internal_name "$<TARGET_FILE_BASE_NAME:${target}>")
  set(file_type "$<IF:$<STREQUAL:$<TARGET_PROPERTY:${target},TYPE>,EXECUTABLE>,VFT_APP,VFT_DLL>")
  set(resource ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${vezuru_SOURCE_DIR}/cmake/version.rc.in ${resource}.in @ONLY)
  file(GENERATE OUTPUT ${resource} INPUT ${resource}.in)
  target_sources(${target} PRIVATE ${resource})
endfunction()
