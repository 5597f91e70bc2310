# The Windows program-file resources (version record, icon, manifest), compiled by the MinGW
# resource compiler into a .res file. No MinGW C compiler is needed: the host's C compiler does
# the preprocessing, and the script uses numbers in place of the SDK's names.
find_program(NUVO_WINDRES x86_64-w64-mingw32-windres REQUIRED)

set(nuvo_res ${CMAKE_CURRENT_BINARY_DIR}/nuvo-manager.res)
add_custom_command(
  OUTPUT ${nuvo_res}
  COMMAND ${NUVO_WINDRES}
          --preprocessor=${CMAKE_C_COMPILER}
          --preprocessor-arg=-E --preprocessor-arg=-xc --preprocessor-arg=-DRC_INVOKED
          --include-dir=${CMAKE_CURRENT_SOURCE_DIR}
          -O res -i nuvo-manager.rc -o ${nuvo_res}
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/nuvo-manager.rc
          ${CMAKE_CURRENT_SOURCE_DIR}/nuvo-manager.manifest
          ${PROJECT_SOURCE_DIR}/icons/icon.ico
  COMMENT "Compiling the program-file resources (windres)"
  VERBATIM)
add_custom_target(nuvo_resources ALL DEPENDS ${nuvo_res})

# The test reads the compiled resources back.
set(NUVO_RESOURCES_RES ${nuvo_res} CACHE INTERNAL "the compiled program-file resources")
