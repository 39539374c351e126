# What an installation holds, and the packages CPack makes of it: a .deb and a .tar.gz on Linux,
# a .zip on Windows. With TABSTORE_PACKAGE_WINDOWS a Linux build also cross-builds the Windows
# programs and packs their .zip beside its own packages (the package workflow preset).
set(TABSTORE_EXAMPLE examples/people.db)
if(WIN32)
  # A folder people unzip: programs in bin, everything to read in doc.
  set(TABSTORE_DOC_DIR doc)
else()
  set(TABSTORE_DOC_DIR ${CMAKE_INSTALL_DOCDIR})
  install(FILES docs/tabstore.1 docs/tabstore-admin.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES README.md LICENSE docs/file-format.md docs/durability.md docs/performance.md
        DESTINATION ${TABSTORE_DOC_DIR})
install(FILES ${TABSTORE_EXAMPLE} DESTINATION ${TABSTORE_DOC_DIR}/examples)

set(CPACK_PACKAGE_NAME tabstore)
set(CPACK_PACKAGE_VENDOR "The tabstore developers")
set(CPACK_PACKAGE_CONTACT "The tabstore developers <tabstore@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "a small single-file table store and its companion tool")
set(CPACK_PACKAGE_DESCRIPTION
    "tabstore runs one command (select, insert, remove) against one database file per run and "
    "reports through its exit status; it never loses the database's data. tabstore-admin "
    "creates, changes, shows, checks, imports and exports databases.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
if(NOT CPACK_PACKAGE_DIRECTORY)
  set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
endif()
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # Both programs are linked statically: the package needs nothing else installed.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
endif()
include(CPack)

option(TABSTORE_PACKAGE_WINDOWS "Also cross-build the Windows programs and pack their .zip" OFF)
if(TABSTORE_PACKAGE_WINDOWS)
  include(ExternalProject)
  ExternalProject_Add(windows_package
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/windows
    CMAKE_ARGS --toolchain ${PROJECT_SOURCE_DIR}/cmake/mingw-w64.cmake
               -DCMAKE_BUILD_TYPE=Release -DTABSTORE_TESTS=OFF
               -DCPACK_PACKAGE_DIRECTORY=${CMAKE_BINARY_DIR}/packages
    BUILD_ALWAYS ON
    INSTALL_COMMAND ${CMAKE_CPACK_COMMAND} --config <BINARY_DIR>/CPackConfig.cmake
    USES_TERMINAL_BUILD ON)
endif()
