# Installation beyond the two programs (their install rules live beside
# them in app/ and sim/), the man pages and the Debian package that
# scripts/package makes with CPack.

include(GNUInstallDirs)

# The man pages are made from the programs' own --help, so they cannot fall
# behind the options. help2man needs the programs to run on this machine.
option(FERROWICK_MAN_PAGES "Generate man pages from --help with help2man" ${FERROWICK_PACKAGED})

if(FERROWICK_MAN_PAGES)
  if(CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "FERROWICK_MAN_PAGES runs the built programs and cannot be used when cross-compiling")
  endif()
  find_program(HELP2MAN_PROGRAM help2man REQUIRED)
  find_program(GZIP_PROGRAM gzip REQUIRED)
  set(man_dir ${CMAKE_CURRENT_BINARY_DIR}/man)
  set(man_generator ${PROJECT_SOURCE_DIR}/packaging/make-man-page)
  set(man_pages)
  foreach(program ferrowick fk-sim)
    set(page ${man_dir}/${program}.1.gz)
    add_custom_command(
      OUTPUT ${page}
      COMMAND ${man_generator} $<TARGET_FILE:${program}> ${program} "${PROJECT_VERSION} (build ${FERROWICK_PROGRAM_BUILD})"
              ${PROJECT_SOURCE_DIR}/packaging/${program}.h2m ${page}
      DEPENDS ${program} ${man_generator} ${PROJECT_SOURCE_DIR}/packaging/${program}.h2m
      COMMENT "Generating the man page ${program}(1) from its --help"
      VERBATIM)
    list(APPEND man_pages ${page})
  endforeach()
  add_custom_target(man-pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/packaging/ferrowick.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ferrowick)
# Where Debian's zsh and fish look for the completions packages bring.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/ferrowick.zsh-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions RENAME _ferrowick)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/ferrowick.fish-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d RENAME ferrowick.fish)

# The documentation keeps the repository's layout, so the README's links to
# docs/ and its screenshots still resolve.
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/ferrowick)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/ferrowick.conf.example
              ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${doc_dir})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${doc_dir}/docs)
# The device fk-sim(1) and docs/fk-sim.md start with.
install(FILES ${PROJECT_SOURCE_DIR}/sim/examples/demo-device.json DESTINATION ${doc_dir}/examples)

# ---- The Debian package ---------------------------------------------------------
# The package version joins the program's version with its build number, so
# every build the self-update would call newer is also newer to dpkg.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ferrowick)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}.${FERROWICK_PROGRAM_BUILD}")
set(CPACK_PACKAGE_VENDOR "Ferrowick Updater")
set(CPACK_PACKAGE_CONTACT "Ferrowick Updater maintainers <maintainers@ferrowick.example>"
    CACHE STRING "The package's Maintainer field")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "service program for FK devices on a serial port")
# CPack puts the summary first and indents these lines as Debian wants; an
# empty line separates paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The Ferrowick Updater identifies an FK device attached over a serial port,
reads its log and stores it on the site's FTP server, installs the firmware
the server holds for the device, backs up the device's memory modules and
writes memory images into it.

It has a German desktop dialog and a command line (ferrowick COMMAND) for
service benches and scripts. The package also contains fk-sim, a simulated
FK device on a pseudo-terminal for trying the program without hardware.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps reads the libraries the programs were linked with.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Every file and folder owned by root, whoever builds the package.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)

# The package test runs in the packaging tree, on the package it made.
if(FERROWICK_PACKAGED)
  # A package whose version carries no Debian revision is a native package,
  # and Debian wants its changelog. One entry per build; its date honours
  # SOURCE_DATE_EPOCH, so the same sources make the same file.
  string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog)
  file(WRITE ${changelog}
       "ferrowick (${CPACK_PACKAGE_VERSION}) stable; urgency=medium\n\n"
       "  * Ferrowick Updater ${PROJECT_VERSION}, build ${FERROWICK_PROGRAM_BUILD}.\n\n"
       " -- ${CPACK_PACKAGE_CONTACT}  ${changelog_date}\n")
  execute_process(COMMAND gzip -9nf ${changelog} COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${changelog}.gz DESTINATION ${doc_dir})

  enable_testing()
  add_test(NAME debian-package
           COMMAND ${PROJECT_SOURCE_DIR}/tests/package/package_test.sh ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR}
                   ${PROJECT_VERSION} ${FERROWICK_PROGRAM_BUILD})
  set_tests_properties(debian-package PROPERTIES TIMEOUT 900)
endif()
