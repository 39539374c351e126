# What tabstore-admin needs besides the store: CLI11 (header-only) for its command line and
# utf8proc for display widths, both from Debian's packages (libcli11-dev, libutf8proc-dev). A
# Windows cross build uses the same CLI11 headers, and builds utf8proc from the source Debian
# ships, fetched from Debian's archive and checked against its published SHA-256.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(TABSTORE_CLI11_HEADERS /usr/include/CLI CACHE PATH "Debian's CLI11 headers")
  if(EXISTS ${TABSTORE_CLI11_HEADERS}/CLI.hpp)
    # Only CLI11's folder: the host's other headers must not reach the cross compiler.
    file(COPY ${TABSTORE_CLI11_HEADERS} DESTINATION ${CMAKE_BINARY_DIR}/cli11-include)
    add_library(CLI11::CLI11 INTERFACE IMPORTED)
    target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/cli11-include)
  endif()

  enable_language(C)
  include(FetchContent)
  FetchContent_Declare(utf8proc_source
    URL http://deb.debian.org/debian/pool/main/u/utf8proc/utf8proc_2.8.0.orig.tar.gz
    URL_HASH SHA256=a0a60a79fe6f6d54e7d411facbfcc867a6e198608f2cd992490e46f04b1bcecc
    DOWNLOAD_EXTRACT_TIMESTAMP ON)
  FetchContent_GetProperties(utf8proc_source)
  if(NOT utf8proc_source_POPULATED)
    FetchContent_Populate(utf8proc_source)
  endif()
  add_library(utf8proc STATIC ${utf8proc_source_SOURCE_DIR}/utf8proc.c)
  target_compile_definitions(utf8proc PUBLIC UTF8PROC_STATIC)
  target_include_directories(utf8proc SYSTEM PUBLIC ${utf8proc_source_SOURCE_DIR})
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
