# What an operator gets: the two tools and their read-me, installed by
# `cmake --install` and packed by CPack as a Linux archive and a Debian
# package, or as a zip when built for Windows. Nothing of the tests or the
# benchmark is installed.

# An operator's machine has no compiler and perhaps an older C++ runtime:
# the release build carries its own, so the tools need only the C library.
# Dropping unused sections also drops the parts of the runtime that would
# ask for a newer C library than the tools themselves do.
option(QL_STATIC_RUNTIME "Link libstdc++ and libgcc into the tools" OFF)
if(QL_STATIC_RUNTIME)
  foreach(tool qlmemo qluser)
    target_link_options(${tool} PRIVATE -static-libstdc++ -static-libgcc -Wl,--gc-sections)
  endforeach()
endif()

# On Windows the operator unpacks one folder and runs the tools from it, so
# programs and read-me sit side by side; elsewhere the usual tree applies.
# The Windows operator gets a read-me of their own, in Windows terms.
if(WIN32)
  set(CMAKE_INSTALL_BINDIR .)
  set(CMAKE_INSTALL_DOCDIR .)
  set(ql_readme_template packaging/README-windows.in)
  set(ql_readme_name README.txt)
  set(ql_newline_style CRLF)
  # One zip for 64-bit Windows, one for 32-bit Windows (which 64-bit Windows
  # runs too).
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(ql_system windows-x86)
    set(ql_bits 32-bit)
  else()
    set(ql_system windows-x86_64)
    set(ql_bits 64-bit)
  endif()
else()
  set(CMAKE_INSTALL_DOCDIR share/doc/${QL_PACKAGE_NAME})
  set(ql_readme_template packaging/README.in)
  set(ql_readme_name README)
  set(ql_newline_style UNIX)
  # A cross build for another Linux machine is named by Debian's name for
  # it (cmake/linux-*.cmake), as its .deb is.
  if(CMAKE_CROSSCOMPILING AND QL_DEBIAN_ARCH)
    set(ql_system linux-${QL_DEBIAN_ARCH})
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QL_DEBIAN_ARCH})
  else()
    set(ql_system linux-x86_64)
  endif()
  # What the read-me says the package is for.
  if(ql_system STREQUAL linux-arm64)
    set(ql_machine "64-bit ARM Linux (arm64)")
  elseif(ql_system STREQUAL linux-armhf)
    set(ql_machine "32-bit ARM Linux (armhf)")
  elseif(ql_system STREQUAL linux-x86_64)
    set(ql_machine "x86-64 Linux (amd64)")
  else()
    set(ql_machine "${CMAKE_SYSTEM_PROCESSOR} Linux")
  endif()
endif()
include(GNUInstallDirs)

install(TARGETS qlmemo qluser RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(ql_readme ${CMAKE_CURRENT_BINARY_DIR}/packaging/${ql_readme_name})
configure_file(${ql_readme_template} ${ql_readme} @ONLY NEWLINE_STYLE ${ql_newline_style})
install(FILES ${ql_readme} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Fills in the version and compresses as Debian wants it. This happens when
# the build is configured, so that installing needs no build step.
function(ql_gzipped_file template output)
  configure_file(${template} ${output} @ONLY)
  execute_process(COMMAND gzip -9 -n -c ${output} OUTPUT_FILE ${output}.gz
                  COMMAND_ERROR_IS_FATAL ANY)
endfunction()

if(NOT WIN32)
  set(ql_changelog ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog)
  ql_gzipped_file(packaging/changelog.in ${ql_changelog})
  install(FILES packaging/copyright ${ql_changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The manual pages share their synopsis and OPTIONS section with the
  # tools' --help: packaging/man/manual_page.cc writes them in from the
  # option table when the pages are built. A cross build runs it through
  # CMAKE_CROSSCOMPILING_EMULATOR.
  if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(FATAL_ERROR "The manual pages are made by a program of this build, which a "
                        "cross build runs through CMAKE_CROSSCOMPILING_EMULATOR: set it")
  endif()
  add_executable(manual_page packaging/man/manual_page.cc)
  target_link_libraries(manual_page PRIVATE ql_common ql_warnings)
  set(ql_pages "")
  foreach(tool qlmemo qluser)
    set(ql_man ${CMAKE_CURRENT_BINARY_DIR}/packaging/${tool}.1)
    set(ql_template ${PROJECT_SOURCE_DIR}/packaging/man/${tool}.1.in)
    add_custom_command(OUTPUT ${ql_man} ${ql_man}.gz
      COMMAND manual_page ${tool} ${ql_template} ${ql_man} ${PROJECT_VERSION}
      COMMAND gzip -9 -n -c ${ql_man} > ${ql_man}.gz
      DEPENDS manual_page ${ql_template}
      COMMENT "Making the manual page of ${tool}")
    list(APPEND ql_pages ${ql_man}.gz)
    install(FILES ${ql_man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  # Built with the tools, so that a build of qlmemo and qluser has them.
  add_custom_target(manual_pages ALL DEPENDS ${ql_pages})
  add_dependencies(qlmemo manual_pages)
endif()

set(CPACK_PACKAGE_NAME ${QL_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Quorlane upgrade tools developers")
set(CPACK_PACKAGE_CONTACT "Quorlane upgrade tools developers <quorlane-upgrade@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "one-shot upgrade tools for Quorlane board data files")
set(CPACK_PACKAGE_FILE_NAME ${QL_PACKAGE_NAME}-${PROJECT_VERSION}-${ql_system})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR "TGZ;DEB")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  if(CMAKE_CROSSCOMPILING)
    set(ql_depends_executables "$<TARGET_FILE:qlmemo>;$<TARGET_FILE:qluser>")
    set(ql_depends ${CMAKE_CURRENT_BINARY_DIR}/packaging/debian_depends.cmake)
    configure_file(cmake/debian_depends.cmake.in ${ql_depends}.in @ONLY)
    file(GENERATE OUTPUT ${ql_depends} INPUT ${ql_depends}.in)
    set(CPACK_PROJECT_CONFIG_FILE ${ql_depends})
  else()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "qlmemo moves a board's extended file descriptions from four-line to
nine-line records and re-points the directory entries at them; qluser
converts the board's user records from the old 1567-byte layout to the
new 512-byte one. Each runs once, with no arguments, in the board's DATA
directory, and keeps the old file beside the new one.")
endif()

include(CPack)
