# A Windows program's or library's version resource: the version, product and maker that Windows
# shows in a file's properties and that GetFileVersionInfo reads, from the project's version.
#   tabstore_version_resource(TARGET DESCRIPTION)
# compiles cmake/version.rc.in for TARGET with the resource compiler (windres with mingw-w64);
# elsewhere it does nothing.
set(TABSTORE_PRODUCT tabstore)
set(TABSTORE_VENDOR "The tabstore developers")

function(tabstore_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(file_type VFT_APP)
  elseif(type STREQUAL "SHARED_LIBRARY")
    set(file_type VFT_DLL)
  else()
    message(FATAL_ERROR "tabstore_version_resource: ${target} is neither a program nor a DLL")
  endif()
  # Resource strings are quoted C strings: a quote in a description is doubled.
  string(REPLACE "\"" "\"\"" description "${description}")
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE copyright REGEX "^Copyright " LIMIT_COUNT 1)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  # The file's own name (OriginalFilename) is known once the target's properties are final.
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc}.in @ONLY)
  file(GENERATE OUTPUT ${rc} INPUT ${rc}.in)
  target_sources(${target} PRIVATE ${rc})
endfunction()
