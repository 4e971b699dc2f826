# Run by CPack on its staging tree before it packs: Debian wants manual pages compressed
# (without a time stamp, so that two builds match), while `cmake --install` leaves the
# page as man(1) and groff read it anywhere; and the compiler's version notes dropped from
# the program, as dh_strip does, since CPack's strip keeps them.
file(GLOB_RECURSE pages ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man1/*.1)
if(NOT pages)
  message(FATAL_ERROR "no manual page under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf ${page} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${page} failed")
  endif()
endforeach()

file(GLOB programs ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*)
foreach(program IN LISTS programs)
  execute_process(COMMAND objcopy --remove-section=.comment ${program} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objcopy ${program} failed")
  endif()
endforeach()
