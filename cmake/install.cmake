# What `cmake --install` puts where, the manual page made from the built program, and
# the Debian package (scripts/package). Nothing of the sandbox, the tests or the test
# data has an install rule, so none of it can reach an installation or the package.
include(GNUInstallDirs)

# The manual page is rewritten from `bv-mcp --help` whenever the program is relinked,
# so that the page and the usage text cannot drift apart.
find_program(PYTHON3 python3 REQUIRED)
# Laid out as man(1) searches, so that the unit's Documentation= finds it before install.
set(BV_MANPAGE ${CMAKE_BINARY_DIR}/man/man1/bv-mcp.1)
add_custom_command(
  OUTPUT ${BV_MANPAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man/man1
  COMMAND ${PYTHON3} ${CMAKE_SOURCE_DIR}/deploy/manpage.py generate $<TARGET_FILE:bv-mcp>
          ${CMAKE_SOURCE_DIR}/deploy/bv-mcp.1.in ${BV_MANPAGE}
  DEPENDS bv-mcp ${CMAKE_SOURCE_DIR}/deploy/manpage.py ${CMAKE_SOURCE_DIR}/deploy/bv-mcp.1.in
  COMMENT "Writing the manual page from bv-mcp --help"
  VERBATIM)

# Debian wants the changelog compressed, without a time stamp so that two builds match.
set(BV_CHANGELOG ${CMAKE_BINARY_DIR}/doc/changelog.gz)
add_custom_command(
  OUTPUT ${BV_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
  COMMAND sh -c "gzip -9n < \"$0\" > \"$1\"" ${CMAKE_SOURCE_DIR}/deploy/changelog ${BV_CHANGELOG}
  DEPENDS ${CMAKE_SOURCE_DIR}/deploy/changelog
  VERBATIM)
add_custom_target(install_files ALL DEPENDS ${BV_MANPAGE} ${BV_CHANGELOG})

install(TARGETS bv-mcp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${BV_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/deploy/copyright ${BV_CHANGELOG}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The unit names the program by its installed path, which is known only when installing
# (`cmake --install --prefix` may differ from the configured prefix).
set(BV_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING
    "Where the systemd unit goes, under the installation prefix unless absolute")
install(CODE "set(BV_UNIT_SOURCE \"${CMAKE_SOURCE_DIR}/deploy/bv-mcp.service\")
set(BV_UNIT_STAGED \"${CMAKE_BINARY_DIR}/deploy/bv-mcp.service\")
set(BV_UNIT_DIR \"${BV_SYSTEMD_UNIT_DIR}\")
set(BV_UNIT_BINDIR \"${CMAKE_INSTALL_BINDIR}\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/install_unit.cmake)

# The Debian package. CPack rather than debian/ and dpkg-buildpackage: it packs the tree
# the test command has just built and tested instead of building everything once more,
# and takes its version from the project, that is from src/version/version.h.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME bv-mcp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(BV_PACKAGE_MAINTAINER "bv-mcp maintainers <maintainers@users.noreply.c-seed-88e70a98.example>"
    CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${BV_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "MCP adapter for the Brimvale Server management API")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "bv-mcp lets an AI agent administer one Brimvale Server (a managed
file-transfer server) through its management REST API, speaking the Model
Context Protocol on standard input and output or, for a team, over
Streamable HTTP. It offers the operations the automation token's scope
allows as tools and runs every write in two steps: a preview with the
server's dry run, then the confirmed write.")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/deb_prebuild.cmake)
include(CPack)

# The page says what --help says, with nothing left out and nothing added, and describes
# the exit codes the program has.
add_test(NAME manpage COMMAND ${PYTHON3} ${CMAKE_SOURCE_DIR}/deploy/manpage.py check
                              $<TARGET_FILE:bv-mcp> ${BV_MANPAGE}
                              ${CMAKE_SOURCE_DIR}/src/main/run.h)
set_tests_properties(manpage PROPERTIES LABELS lint)

# The package passes lintian, installs, runs from where it installed, and removes cleanly.
find_program(LINTIAN lintian)
find_program(DPKG dpkg)
if(LINTIAN AND DPKG AND TARGET bv-sandbox AND NOT BV_MODULES)
  execute_process(COMMAND ${DPKG} --print-architecture OUTPUT_VARIABLE BV_DEB_ARCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(BV_TEST_DEB_DIR ${CMAKE_BINARY_DIR}/package-test)
  add_test(NAME deb_package
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/package --no-build --build-dir ${CMAKE_BINARY_DIR}
                   --out ${BV_TEST_DEB_DIR})
  add_test(NAME deb_install
           COMMAND ${CMAKE_SOURCE_DIR}/deploy/test-package.sh
                   ${BV_TEST_DEB_DIR}/bv-mcp_${PROJECT_VERSION}_${BV_DEB_ARCH}.deb
                   $<TARGET_FILE:bv-sandbox>)
  set_tests_properties(deb_package PROPERTIES LABELS package FIXTURES_SETUP deb TIMEOUT 300)
  set_tests_properties(deb_install PROPERTIES LABELS package FIXTURES_REQUIRED deb TIMEOUT 120)
endif()
