# The fuzz targets in the program's own build: the fuzz project (this folder) is built with
# clang-19 as a part of every build, and each target replays its corpus as a test (seconds).
# Longer runs that grow the corpus stay in bench/fuzz.sh.
find_program(NUVO_FUZZ_CXX clang++-19)
find_program(NUVO_FUZZ_CC clang-19)
if(NOT NUVO_FUZZ_CXX OR NOT NUVO_FUZZ_CC)
  message(WARNING "clang-19 not found (scripts/install-deps.sh installs it): the fuzz targets are "
                  "neither built nor replayed")
  return()
endif()

include(ExternalProject)
set(NUVO_FUZZ_BUILD ${CMAKE_BINARY_DIR}/fuzz)
set(NUVO_FUZZ_ARGS -DCMAKE_C_COMPILER=${NUVO_FUZZ_CC} -DCMAKE_CXX_COMPILER=${NUVO_FUZZ_CXX})
if(CMAKE_CXX_COMPILER_LAUNCHER)
  list(APPEND NUVO_FUZZ_ARGS -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
                             -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER})
endif()
ExternalProject_Add(nuvo_fuzz_targets
  SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
  BINARY_DIR ${NUVO_FUZZ_BUILD}
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS ${NUVO_FUZZ_ARGS}
  INSTALL_COMMAND ""
  # The sub-build knows its own sources; asking it every time costs a no-op ninja run.
  BUILD_ALWAYS ON)

# One replay per target, each <name>_fuzz.cpp beside this file with its corpus/<name>/.
file(GLOB NUVO_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_fuzz.cpp)
foreach(source ${NUVO_FUZZ_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name ${name})
  # -runs=0 runs every input of the corpus once and stops; a crash or a failed check fails it.
  add_test(NAME fuzz.${name}.replay
    COMMAND ${NUVO_FUZZ_BUILD}/${name}_fuzz -runs=0 ${CMAKE_CURRENT_LIST_DIR}/corpus/${name})
  # zip_archive writes each entry out: its scratch files stay in the build folder.
  set_tests_properties(fuzz.${name}.replay PROPERTIES LABELS "fuzz" TIMEOUT 120
    ENVIRONMENT "TMPDIR=${NUVO_FUZZ_BUILD}")
endforeach()
