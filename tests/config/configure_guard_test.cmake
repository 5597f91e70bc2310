# cmake -DSOURCE=<checkout> -DWORK=<scratch folder> -P: configures the program for an API host that
# is not on this machine while the update key is still the test key, and expects the configure
# to stop with the guard's message (before it looks for any package, so it costs seconds).
file(REMOVE_RECURSE "${WORK}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${WORK}" -G Ninja
          -DNUVO_API_BASE=https://api.example.com
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE "${WORK}")
if(status EQUAL 0)
  message(FATAL_ERROR "the configure went on with the test update key:\n${out}")
endif()
string(REGEX REPLACE "[ \n]+" " " flat "${err}")
if(NOT flat MATCHES "NUVO_API_BASE \\(https://api\\.example\\.com\\) is not on this machine, but NUVO_UPDATE_PUBKEY is still the test key")
  message(FATAL_ERROR "the configure failed without the guard's message:\n${err}")
endif()
