# Generates the tool catalog's table and schema files from gen/catalog_rows.py and the
# pinned API description, then either compares them with the committed files (the
# default; fails on any difference) or, with -DUPDATE=ON, writes them into the tree.
#
# Variables: PYTHON, ROWS (catalog_rows.py), GENERATOR (gencatalog), SOURCE_DIR,
# WORK_DIR (scratch space, emptied first), UPDATE.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

execute_process(COMMAND ${PYTHON} ${ROWS} --json OUTPUT_FILE ${WORK_DIR}/rows.json
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${ROWS} --json failed (${rc})")
endif()

if(UPDATE)
  set(out ${SOURCE_DIR})
else()
  set(out ${WORK_DIR}/tree)
endif()
execute_process(COMMAND ${GENERATOR} --rows ${WORK_DIR}/rows.json --out ${out} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed (${rc})")
endif()
if(UPDATE)
  return()
endif()

set(hint "run: cmake --build <build dir> --target regen_catalog")
# Recursive, so that the lean forms in schemas/lean/ are compared too.
file(GLOB_RECURSE fresh RELATIVE ${out}/src/tools/schemas ${out}/src/tools/schemas/*)
file(GLOB_RECURSE committed RELATIVE ${SOURCE_DIR}/src/tools/schemas
     ${SOURCE_DIR}/src/tools/schemas/*)
list(SORT fresh)
list(SORT committed)
if(NOT fresh STREQUAL committed)
  set(extra ${committed})
  list(REMOVE_ITEM extra ${fresh})
  set(lacking ${fresh})
  list(REMOVE_ITEM lacking ${committed})
  list(JOIN extra ", " extra)
  list(JOIN lacking ", " lacking)
  message(FATAL_ERROR "src/tools/schemas differs from the generator's output: "
                      "not generated: [${extra}]; missing: [${lacking}] (${hint})")
endif()
set(differ)
foreach(f IN LISTS fresh)
  list(APPEND pairs src/tools/schemas/${f})
endforeach()
list(APPEND pairs src/tooldef/catalog_table.inc src/spec/pinned_outline.inc)
# Digests rather than a compare_files process per file: 400 processes take seconds.
foreach(rel IN LISTS pairs)
  file(SHA256 ${out}/${rel} got)
  file(SHA256 ${SOURCE_DIR}/${rel} want)
  if(NOT got STREQUAL want)
    list(APPEND differ ${rel})
  endif()
endforeach()
if(differ)
  message(FATAL_ERROR "differ from the generator's output: ${differ} (${hint})")
endif()
list(LENGTH pairs n)
message(STATUS "${n} generated files are current")
