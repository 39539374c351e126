# Which package holds which part of an installation. Debian splits it as it splits any library:
#   tabstore          the programs, their manuals, the documents, the example (the unnamed
#                     install component, Unspecified)
#   libtabstore1      the shared library, libtabstore.so.1 (runtime)
#   libtabstore-dev   the header, the static library, the link libtabstore.so, the CMake package,
#                     the pkg-config file, the library's manual and examples (development)
#   python3-tabstore  the Python module (python)
# The .tar.gz, the Windows .zip and the Windows installer hold all of them in one.
set(CPACK_COMPONENTS_ALL Unspecified runtime development)
if(TARGET tabstore_python)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
if(WIN32)
  return()
endif()

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_PACKAGE_SOURCE tabstore)
set(library_version ${PROJECT_VERSION})

set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME tabstore)
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION
    "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libtabstore1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION [=[single-file table store as a library
libtabstore keeps a program's data in a tabstore database: named tables of
typed columns and rows in one file. Each change is one durable save that
interleaves safely with tabstore runs and other programs on the same file.
.
This package holds the shared library.]=])
# What it needs is told by dpkg-shlibdeps when the packages are made (cmake/pack_generator.cmake).
set(CPACK_TABSTORE_SHARED_LIBRARY ${CMAKE_BINARY_DIR}/lib/libtabstore.so.${library_version})

# The library's control files: what a program built against it depends on (shlibs; symbols, which
# cmake/pack_generator.cmake makes with dpkg-gensymbols from the built library, checked against
# packaging/libtabstore1.symbols: each function of the C API with the version that brought it)
# and the ldconfig trigger.
set(control ${CMAKE_BINARY_DIR}/deb-control)
set(CPACK_TABSTORE_SYMBOLS_TEMPLATE ${PROJECT_SOURCE_DIR}/packaging/libtabstore1.symbols)
set(CPACK_TABSTORE_SYMBOLS ${control}/symbols)
file(WRITE ${control}/shlibs
     "libtabstore ${PROJECT_VERSION_MAJOR} libtabstore1 (>= ${library_version})\n")
file(WRITE ${control}/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${control}/shlibs ${control}/symbols ${control}/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtabstore-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libtabstore1 (= ${library_version})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION [=[single-file table store as a library (development files)
libtabstore keeps a program's data in a tabstore database: named tables of
typed columns and rows in one file. Each change is one durable save that
interleaves safely with tabstore runs and other programs on the same file.
.
This package holds the C header, the static library, the CMake package
(find_package(tabstore)), the pkg-config file, the manual and examples.]=])

if(TARGET tabstore_python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-tabstore)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  # The module is built for one version of Python; dpkg-shlibdeps adds what it links.
  math(EXPR next_minor "${Python_VERSION_MINOR} + 1")
  set(python_now ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR})
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "libtabstore1 (= ${library_version}), python3 (>= ${python_now}~), python3 (<< ${Python_VERSION_MAJOR}.${next_minor})")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION [=[single-file table store as a library (Python module)
The tabstore module keeps a Python program's data in a tabstore database:
named tables of typed columns and rows in one file. Each change is one
durable save that interleaves safely with tabstore runs and other programs
on the same file. Texts keep every byte (surrogateescape).]=])
endif()

# Each package's own copyright and history, where Debian looks for them.
foreach(component runtime development python)
  string(TOUPPER ${component} upper)
  if(DEFINED CPACK_DEBIAN_${upper}_PACKAGE_NAME)
    set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
    install(FILES packaging/copyright ${CMAKE_BINARY_DIR}/compressed/changelog.gz
            DESTINATION ${doc} COMPONENT ${component})
  endif()
endforeach()
# The library's manual, and the documents it links to beside it (libtabstore-dev does not need the
# tabstore package, whose docs/ holds them too).
set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/libtabstore-dev)
install(FILES docs/library.md docs/file-format.md docs/journal-format.md docs/durability.md
        DESTINATION ${doc} COMPONENT development)
install(FILES examples/people.c examples/people.py examples/CMakeLists.txt
        DESTINATION ${doc}/examples COMPONENT development)
