# Writes the build date (UTC, RFC 3339) and the abbreviated commit. Outside a git
# checkout, or without git, the commit is "unknown" rather than a failed build.
set(COMMIT "unknown")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short HEAD
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0 AND NOT out STREQUAL "")
    set(COMMIT "${out}")
  endif()
endif()
string(TIMESTAMP DATE "%Y-%m-%dT%H:%M:%SZ" UTC)
file(WRITE ${OUT} "// Generated at build time by cmake/stamp.cmake.\n#include \"version/version.h\"\nnamespace version {\nconst char* const kBuildDate = \"${DATE}\";\nconst char* const kCommit = \"${COMMIT}\";\n}  // namespace version\n")
