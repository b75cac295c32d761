# Included by scripts/fuzz.sh at the end of the top-level project() call
# (CMAKE_PROJECT_INCLUDE): defines the fuzz drivers once every library target exists.
# (Deferred arguments are expanded when the call runs, hence the variable.)
set(OVRIN_FUZZERS_FILE ${CMAKE_CURRENT_LIST_DIR}/fuzzers.cmake)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL include ${OVRIN_FUZZERS_FILE})
