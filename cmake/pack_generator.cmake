# Read by cpack for each package generator (through CPACK_PROJECT_CONFIG_FILE), after the build.
if(CPACK_GENERATOR STREQUAL "DEB")
  # Each Debian package opens its description with its own summary line.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
  # What the shared library needs, as dpkg-shlibdeps tells. (CPack's own SHLIBDEPS for the
  # package would also call ldconfig from maintainer scripts, which the package's ldconfig
  # trigger replaces.)
  if(CPACK_TABSTORE_SHARED_LIBRARY)
    set(work ${CPACK_PACKAGE_DIRECTORY}/shlibdeps)
    file(REMOVE_RECURSE ${work})
    file(WRITE ${work}/debian/control "")
    execute_process(COMMAND dpkg-shlibdeps -O ${CPACK_TABSTORE_SHARED_LIBRARY}
                    WORKING_DIRECTORY ${work} OUTPUT_VARIABLE found ERROR_VARIABLE failure
                    RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(REMOVE_RECURSE ${work})
    if(failed OR NOT found MATCHES "shlibs:Depends=([^\n]+)")
      message(FATAL_ERROR "dpkg-shlibdeps could not tell what libtabstore needs: ${failure}")
    endif()
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")

    # The symbols file, from what the library exports as dpkg-gensymbols reads it. Every symbol
    # must be in packaging/libtabstore1.symbols, and every symbol there in the library (-c4): one
    # that disappears, or appears without being written there with its version, fails the build.
    file(REMOVE ${CPACK_TABSTORE_SYMBOLS})
    file(WRITE ${work}/debian/control "")
    execute_process(COMMAND dpkg-gensymbols -p${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}
                            -v${CPACK_PACKAGE_VERSION} -e${CPACK_TABSTORE_SHARED_LIBRARY}
                            -I${CPACK_TABSTORE_SYMBOLS_TEMPLATE} -O${CPACK_TABSTORE_SYMBOLS} -c4
                    WORKING_DIRECTORY ${work} OUTPUT_VARIABLE difference ERROR_VARIABLE failure
                    RESULT_VARIABLE failed)
    file(REMOVE_RECURSE ${work})
    if(failed)
      file(REMOVE ${CPACK_TABSTORE_SYMBOLS})
      message(NOTICE "${failure}${difference}")
      message(FATAL_ERROR "libtabstore's symbols are not those of "
                          "${CPACK_TABSTORE_SYMBOLS_TEMPLATE}: see dpkg-gensymbols' report above")
    endif()
  endif()
elseif(CPACK_GENERATOR STREQUAL "NSIS")
  # One installer for everything, as the .zip holds it.
  set(CPACK_MONOLITHIC_INSTALL ON)
endif()
