# Runs a generator and fails when its output differs from the committed file.
execute_process(COMMAND ${PYTHON} ${GEN} OUTPUT_VARIABLE got RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${GEN} failed (${rc})")
endif()
file(READ ${WANT} want)
if(NOT got STREQUAL want)
  message(FATAL_ERROR "${WANT} is out of date: run ${GEN} > ${WANT}")
endif()
