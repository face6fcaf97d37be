# What an installed korvan brings beside its programs, and the Debian package
# (scripts/package-deb.sh): CPack's DEB generator over these install rules.

# Shell completions of the options and of archive names for the template,
# where each shell looks for those of installed software.
install(FILES packaging/completions/korvan.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME korvan)
install(FILES packaging/completions/_korvan DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES packaging/completions/korvan.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

# The Debian layout: the man page and the changelog compressed (without a
# time stamp, so that the same sources make the same package), and the
# copyright file in /usr/share/doc/korvan. The plain install keeps the man
# page as it is.
option(KORVAN_DEB_LAYOUT "Install the files as the Debian package lays them out" OFF)
if(KORVAN_DEB_LAYOUT)
  find_program(KORVAN_GZIP gzip REQUIRED)
  set(deb_dir ${CMAKE_BINARY_DIR}/deb)
  foreach(pair "docs/korvan.1:korvan.1.gz" "packaging/deb/changelog:changelog.gz")
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 source)
    list(GET pair 1 packed)
    add_custom_command(OUTPUT ${deb_dir}/${packed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${deb_dir}
      COMMAND ${KORVAN_GZIP} -9 -n -c ${CMAKE_SOURCE_DIR}/${source} > ${deb_dir}/${packed}
      DEPENDS ${CMAKE_SOURCE_DIR}/${source} VERBATIM)
    list(APPEND deb_files ${deb_dir}/${packed})
  endforeach()
  add_custom_target(korvan_deb_files ALL DEPENDS ${deb_files})
  install(FILES ${deb_dir}/korvan.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${deb_dir}/changelog.gz packaging/deb/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The compiler's notes in .comment are of no use in a package (Debian's own
  # tools strip them too). This runs after the programs are installed, and
  # stripped when CPack asks for it.
  install(CODE "
    foreach(program ${CMAKE_INSTALL_BINDIR}/korvan libexec/korvan/korvan-command libexec/korvan/pkzip)
      execute_process(COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${program}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endforeach()")
else()
  install(FILES docs/korvan.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "KORVAN maintainers <maintainers@users.noreply.c-seed-cf9e0646.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tidy up after ZIP archives")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "After a ZIP archive is unpacked, its files lie beside it. korvan
deletes the files that came out of the archive and are still unchanged, or,
with -d, removes from the archive the entries whose files are still there.
It reads each archive in full before it acts, and checks every file and the
archive again just before it deletes or rewrites them.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are those of the binaries, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_SOURCE_DIR}/dist)
include(CPack)
