# Run by CPack after it has installed the files to be packaged and before it builds the
# Debian package: adds the copyright file and the changelog and compresses the manual
# pages, as Debian wants of every package, and the lintian overrides.
find_program(GZIP gzip REQUIRED)
file(GLOB_RECURSE staged_pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/*.1")
foreach(page ${staged_pages})
  execute_process(COMMAND ${GZIP} -9nf ${page} COMMAND_ERROR_IS_FATAL ANY)
endforeach()

file(GLOB staged_share LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share")
if(NOT staged_share)
  message(FATAL_ERROR "no share folder in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
set(doc ${staged_share}/doc/${CPACK_PACKAGE_NAME})
file(MAKE_DIRECTORY ${doc})
file(COPY ${CPACK_VANTORESHEL_DEBIAN_FILES}/copyright DESTINATION ${doc})
file(COPY_FILE ${CPACK_VANTORESHEL_DEBIAN_FILES}/changelog.Debian ${doc}/changelog.Debian)
execute_process(COMMAND ${GZIP} -9nf ${doc}/changelog.Debian COMMAND_ERROR_IS_FATAL ANY)

set(overrides ${staged_share}/lintian/overrides)
file(MAKE_DIRECTORY ${overrides})
file(COPY_FILE ${CPACK_VANTORESHEL_DEBIAN_FILES}/lintian-overrides ${overrides}/${CPACK_PACKAGE_NAME})
