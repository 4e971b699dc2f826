# Installs the systemd unit with its ExecStart pointed at the installed program. Runs at
# install time, where CMAKE_INSTALL_PREFIX is the prefix actually installed to; the
# BV_UNIT_* variables are set just before it by cmake/install.cmake.
file(READ ${BV_UNIT_SOURCE} unit)
string(FIND "${unit}" "\nExecStart=/usr/bin/bv-mcp\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${BV_UNIT_SOURCE} no longer starts /usr/bin/bv-mcp")
endif()
string(REPLACE "\nExecStart=/usr/bin/bv-mcp\n"
               "\nExecStart=${CMAKE_INSTALL_PREFIX}/${BV_UNIT_BINDIR}/bv-mcp\n" unit "${unit}")
file(WRITE ${BV_UNIT_STAGED} "${unit}")
if(IS_ABSOLUTE ${BV_UNIT_DIR})
  set(dir ${BV_UNIT_DIR})
else()
  set(dir ${CMAKE_INSTALL_PREFIX}/${BV_UNIT_DIR})
endif()
file(INSTALL DESTINATION ${dir} TYPE FILE FILES ${BV_UNIT_STAGED})
