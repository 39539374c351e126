# What tabstore-admin needs besides the store: CLI11 (header-only) for its command line and
# utf8proc for display widths, both from Debian's packages (libcli11-dev, libutf8proc-dev). A
# Windows cross build uses the same CLI11 headers, and builds utf8proc from Debian's source
# package of the version the Linux build links, which the configure step takes through apt-get
# source (cmake/debian-source.sh) unless TABSTORE_UTF8PROC_SOURCE already holds it: an offline
# build works with the source present.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(TABSTORE_CLI11_HEADERS /usr/include/CLI CACHE PATH "Debian's CLI11 headers")
  if(EXISTS ${TABSTORE_CLI11_HEADERS}/CLI.hpp)
    # Only CLI11's folder: the host's other headers must not reach the cross compiler.
    file(COPY ${TABSTORE_CLI11_HEADERS} DESTINATION ${CMAKE_BINARY_DIR}/cli11-include)
    add_library(CLI11::CLI11 INTERFACE IMPORTED)
    target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/cli11-include)
  endif()

  enable_language(C)
  set(TABSTORE_UTF8PROC_SOURCE ${CMAKE_BINARY_DIR}/utf8proc-source
      CACHE PATH "utf8proc's source for the Windows build; fetched with apt-get source when absent")
  if(NOT EXISTS ${TABSTORE_UTF8PROC_SOURCE}/utf8proc.c)
    # The version Linux links, where Debian's package for it is installed.
    execute_process(COMMAND dpkg-query -W -f=\${source:Version} libutf8proc-dev
                    OUTPUT_VARIABLE utf8proc_version ERROR_QUIET)
    set(utf8proc_package utf8proc)
    if(utf8proc_version)
      set(utf8proc_package utf8proc=${utf8proc_version})
    endif()
    message(STATUS "Taking ${utf8proc_package}'s source with apt-get source")
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/cmake/debian-source.sh ${utf8proc_package}
                            ${TABSTORE_UTF8PROC_SOURCE}
                    RESULT_VARIABLE fetched)
    if(NOT fetched EQUAL 0)
      message(STATUS "utf8proc's source could not be taken; set TABSTORE_UTF8PROC_SOURCE to an "
                     "unpacked copy of it")
    endif()
  endif()
  if(EXISTS ${TABSTORE_UTF8PROC_SOURCE}/utf8proc.c)
    add_library(utf8proc STATIC ${TABSTORE_UTF8PROC_SOURCE}/utf8proc.c)
    target_compile_definitions(utf8proc PUBLIC UTF8PROC_STATIC)
    target_include_directories(utf8proc SYSTEM PUBLIC ${TABSTORE_UTF8PROC_SOURCE})
  endif()
else()
  find_package(CLI11 CONFIG QUIET)
  find_path(UTF8PROC_INCLUDE_DIR utf8proc.h)
  # The static library where there is one, so that the installed tool needs no more than libc.
  find_library(UTF8PROC_LIBRARY NAMES libutf8proc.a utf8proc)
  if(UTF8PROC_INCLUDE_DIR AND UTF8PROC_LIBRARY)
    add_library(utf8proc INTERFACE)
    target_include_directories(utf8proc SYSTEM INTERFACE ${UTF8PROC_INCLUDE_DIR})
    target_link_libraries(utf8proc INTERFACE ${UTF8PROC_LIBRARY})
  endif()
endif()
if(NOT TARGET CLI11::CLI11 OR NOT TARGET utf8proc)
  message(STATUS "tabstore-admin is not built: it needs CLI11 and utf8proc "
                 "(apt-get install libcli11-dev libutf8proc-dev)")
endif()
