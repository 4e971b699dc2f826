# The build date and commit are stamped on every build (not at configure time), into
# one small source file, so only that file is recompiled when they change.
set(BV_VERSION_SOURCE ${CMAKE_BINARY_DIR}/generated/version_stamp.cpp)
add_custom_target(version_stamp
  COMMAND ${CMAKE_COMMAND}
          -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
          -DOUT=${BV_VERSION_SOURCE}
          -P ${CMAKE_SOURCE_DIR}/cmake/stamp.cmake
  BYPRODUCTS ${BV_VERSION_SOURCE}
  COMMENT "Stamping build date and commit")
