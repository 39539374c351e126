# What an installation holds, and the packages CPack makes of it: a .deb and a .tar.gz on Linux,
# a .zip and an installer on Windows. With TABSTORE_PACKAGE_WINDOWS a Linux build also
# cross-builds the Windows programs and packs them beside its own packages (the package workflow
# preset).
#
# Every package is reproducible: the same commit gives the same bytes (cmake/reproducible.cmake
# for the programs; here the times of the files packed).

# --- What is installed --------------------------------------------------------------------------

# The project's own identity, as its commits carry it.
set(TABSTORE_CONTACT
    "Seed 340b6a38 maintainers <maintainers@users.noreply.c-seed-340b6a38.example>")

# The README and the history at the top of the documentation folder, the documents the README
# links to in docs/ beside it, as in the source tree: its links, and theirs to one another, work
# where they are installed (tests/package_check.sh follows every one).
set(TABSTORE_DOCUMENTS README.md CHANGELOG.md)
set(TABSTORE_GUIDES docs/file-format.md docs/journal-format.md docs/durability.md docs/recover.md
    docs/performance.md docs/library.md)
set(TABSTORE_MANUALS docs/tabstore.1 docs/tabstore-admin.1)
if(WIN32)
  # A folder people unzip: programs in bin, everything to read in doc.
  set(TABSTORE_DOC_DIR doc)
  install(FILES ${TABSTORE_DOCUMENTS} LICENSE DESTINATION ${TABSTORE_DOC_DIR})
  install(FILES ${TABSTORE_GUIDES} DESTINATION ${TABSTORE_DOC_DIR}/docs)
  install(FILES packaging/copyright DESTINATION ${TABSTORE_DOC_DIR} RENAME copyright.txt)
  # The manuals as web pages, made from the man pages with mandoc on the build machine.
  find_program(TABSTORE_MANDOC mandoc)
  if(TABSTORE_MANDOC)
    foreach(page IN LISTS TABSTORE_MANUALS)
      get_filename_component(name ${page} NAME_WE)
      set(html ${CMAKE_BINARY_DIR}/manual/${name}.html)
      add_custom_command(OUTPUT ${html}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/manual
        COMMAND ${TABSTORE_MANDOC} -Thtml ${PROJECT_SOURCE_DIR}/${page} > ${html}
        DEPENDS ${PROJECT_SOURCE_DIR}/${page} VERBATIM)
      list(APPEND TABSTORE_HTML_MANUALS ${html})
    endforeach()
    add_custom_target(html_manuals ALL DEPENDS ${TABSTORE_HTML_MANUALS})
    install(FILES ${TABSTORE_HTML_MANUALS} DESTINATION ${TABSTORE_DOC_DIR})
  else()
    message(WARNING "The Windows packages carry no manual: mandoc is missing "
                    "(apt-get install mandoc)")
  endif()
else()
  set(TABSTORE_DOC_DIR ${CMAKE_INSTALL_DOCDIR})
  # Debian's layout: the licence and the notices of what the programs contain in copyright, the
  # history (CHANGELOG.md in the form Debian's tools read) in changelog.gz, man pages compressed.
  list(REMOVE_ITEM TABSTORE_DOCUMENTS CHANGELOG.md)
  install(FILES ${TABSTORE_DOCUMENTS} DESTINATION ${TABSTORE_DOC_DIR})
  install(FILES ${TABSTORE_GUIDES} DESTINATION ${TABSTORE_DOC_DIR}/docs)
  install(FILES packaging/copyright DESTINATION ${TABSTORE_DOC_DIR})
  install(FILES packaging/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME tabstore)
  set(changelog ${CMAKE_BINARY_DIR}/compressed/changelog)
  add_custom_command(OUTPUT ${changelog}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/CHANGELOG.md -DOUT=${changelog}
            -DPACKAGE=tabstore "-DCONTACT=${TABSTORE_CONTACT}" -DEPOCH=${TABSTORE_SOURCE_DATE_EPOCH}
            -P ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.cmake
    VERBATIM)
  find_program(TABSTORE_GZIP gzip REQUIRED)
  set(compressed)
  foreach(source IN LISTS TABSTORE_MANUALS ITEMS ${changelog})
    get_filename_component(name ${source} NAME)
    set(gz ${CMAKE_BINARY_DIR}/compressed/${name}.gz)
    # -n: no name or time in the header.
    add_custom_command(OUTPUT ${gz}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/compressed
      COMMAND ${TABSTORE_GZIP} -9 -n -c ${source} > ${gz}
      DEPENDS ${source} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} VERBATIM)
    list(APPEND compressed ${gz})
  endforeach()
  add_custom_target(compressed_documents ALL DEPENDS ${compressed})
  list(POP_BACK compressed changelog_gz)
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${changelog_gz} DESTINATION ${TABSTORE_DOC_DIR})
  # bash finds a command's completion by the command's name, in this folder.
  foreach(program tabstore tabstore-admin)
    install(FILES completions/${program}.bash RENAME ${program}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  endforeach()
endif()
install(FILES examples/people.db DESTINATION ${TABSTORE_DOC_DIR}/examples)

# --- Packages -----------------------------------------------------------------------------------

set(CPACK_PACKAGE_NAME tabstore)
set(CPACK_PACKAGE_VENDOR "${TABSTORE_VENDOR}")
set(CPACK_PACKAGE_CONTACT ${TABSTORE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "single-file table store run one command at a time")
set(CPACK_PACKAGE_DESCRIPTION [=[tabstore runs one command (select, insert or remove) against one database
file per run, prints nothing and reports through its exit status and the file
it writes. Other programs start it once per command. A save leaves the old
database or the new one, whole, whatever happens to the process or the disk.
.
tabstore-admin creates, changes, shows, checks, imports and exports the
databases that tabstore works on.]=])
# Values reach CPack as written here (quotes, dollars and semicolons included).
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
if(NOT CPACK_PACKAGE_DIRECTORY)
  set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
endif()
set(CPACK_STRIP_FILES ON)

# Read by cpack once per generator: every file and folder packed carries the time of the last
# commit; what each package generator needs besides (cmake/library_packages.cmake).
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
set(TABSTORE_PACK_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/pack_generator.cmake)
if(TABSTORE_SOURCE_DATE_EPOCH)
  set(TABSTORE_PACK_TIME ${TABSTORE_SOURCE_DATE_EPOCH})
  file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} CONTENT
       "set(ENV{SOURCE_DATE_EPOCH} @TABSTORE_PACK_TIME@)\ninclude(@TABSTORE_PACK_SCRIPT@)\n" @ONLY)
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/pack_times.cmake)
else()
  file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} CONTENT "include(@TABSTORE_PACK_SCRIPT@)\n"
       @ONLY)
endif()

if(WIN32)
  set(CPACK_GENERATOR ZIP NSIS)
  set(CPACK_SYSTEM_NAME win64)
  # The installer (Debian's nsis package makes it): a 64-bit program that puts both programs, the
  # documents, the manuals and the example under Program Files, offers to add bin to PATH, links
  # the manuals in the start menu and registers an uninstaller that undoes all of it.
  set(CPACK_PACKAGE_INSTALL_DIRECTORY tabstore)
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  set(CPACK_NSIS_PACKAGE_NAME tabstore)
  set(CPACK_NSIS_DISPLAY_NAME "tabstore ${PROJECT_VERSION}")
  set(CPACK_NSIS_CONTACT ${TABSTORE_CONTACT})
  set(CPACK_NSIS_MODIFY_PATH ON)
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
  set(CPACK_NSIS_MENU_LINKS doc/tabstore.html "tabstore manual"
                            doc/tabstore-admin.html "tabstore-admin manual")
  # The installer records no file times (the installed files get the time they are installed),
  # so that it is the same bytes from the same commit.
  set(nsh ${PROJECT_SOURCE_DIR}/packaging/installer.nsh)
  set(CPACK_NSIS_DEFINES "Target amd64-unicode\nSetDateSave off\n!include \"${nsh}\"")
  set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS "!insertmacro TabstorePathOption")
  set(forget "!insertmacro TabstoreForgetRegistryKeys \"${CPACK_PACKAGE_VENDOR}\" tabstore")
  set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "!insertmacro TabstoreRemoveFromPath\n${forget}")
  set(CPACK_NSIS_INSTALLED_ICON_NAME Uninstall.exe)
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # Both programs are linked statically (lintian-overrides says why): the package needs nothing
  # else installed.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
endif()
include(cmake/library_packages.cmake)
include(CPack)

# Everything the packages hold, and no more (no tests, no benchmark): the package build preset and
# the Windows build below make only this.
add_custom_target(package_contents)
foreach(target tabstore tabstore-admin html_manuals compressed_documents libtabstore store
               tabstore_python)
  if(TARGET ${target})
    add_dependencies(package_contents ${target})
  endif()
endforeach()

option(TABSTORE_PACKAGE_WINDOWS "Also cross-build and pack the Windows programs" OFF)
if(TABSTORE_PACKAGE_WINDOWS)
  include(ExternalProject)
  set(windows_args)
  if(TABSTORE_UTF8PROC_SOURCE)
    set(windows_args -DTABSTORE_UTF8PROC_SOURCE=${TABSTORE_UTF8PROC_SOURCE})
  endif()
  ExternalProject_Add(windows_package
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/windows
    CMAKE_ARGS --toolchain ${PROJECT_SOURCE_DIR}/cmake/mingw-w64.cmake
               -DCMAKE_BUILD_TYPE=Release -DTABSTORE_TESTS=OFF
               -DCPACK_PACKAGE_DIRECTORY=${CMAKE_BINARY_DIR}/packages ${windows_args}
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target package_contents
    BUILD_ALWAYS ON
    INSTALL_COMMAND ${CMAKE_CPACK_COMMAND} --config <BINARY_DIR>/CPackConfig.cmake
    USES_TERMINAL_BUILD ON)
  add_dependencies(package_contents windows_package)
endif()
