# The same commit builds the same bytes: programs, archives and the installer carry no build time
# and no build folder. Every time written into a package is SOURCE_DATE_EPOCH: taken from the
# environment when a packager sets it, else the time of the last commit.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(TABSTORE_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE TABSTORE_SOURCE_DATE_EPOCH
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  # No __DATE__ or __TIME__ in the sources (an error where warnings are), and no path of the
  # checkout or the build folder in an optimized program.
  target_compile_options(tabstore_warnings INTERFACE -Wdate-time)
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>"
                      "$<$<NOT:$<CONFIG:Debug>>:-ffile-prefix-map=${CMAKE_BINARY_DIR}/=>")
endif()
if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # A Windows program's header holds its link time unless told otherwise.
  add_link_options(-Wl,--no-insert-timestamp)
endif()
