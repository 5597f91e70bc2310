# cmake -P: the update-key guard over a table of API hosts and keys. Fails with the cases that
# went the wrong way.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/update_key_guard.cmake)

set(own_key "dW50cnVzdGVkIGNvbW1lbnQ6IGFub3RoZXIga2V5Cg==")
# api base | key ("test" or "own") | whether the configure goes on
set(cases
  "https://localhost:47801|test|yes"
  "https://LOCALHOST:47801|test|yes"
  "https://127.0.0.1:8443|test|yes"
  "https://127.12.0.1|test|yes"
  "https://[::1]:8443|test|yes"
  "https://user@localhost:1|test|yes"
  "https://api.localhost|test|yes"
  "https://api.example.com|test|no"
  "https://localhost.example.com|test|no"
  "https://127.0.0.1.example.com|test|no"
  "https://example.com/localhost|test|no"
  "https://localhost@example.com|test|no"
  "https://[::2]|test|no"
  "https://10.0.0.1:8443|test|no"
  "https://api.example.com|own|yes"
)
set(wrong "")
foreach(case ${cases})
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 base)
  list(GET fields 1 key)
  list(GET fields 2 goes_on)
  if(key STREQUAL "test")
    set(key "${NUVO_TEST_UPDATE_PUBKEY}")
  else()
    set(key "${own_key}")
  endif()
  nuvo_update_key_error("${base}" "${key}" problem)
  if((goes_on STREQUAL "yes" AND problem) OR (goes_on STREQUAL "no" AND NOT problem))
    list(APPEND wrong "${case} (${problem})")
  endif()
endforeach()
if(wrong)
  string(REPLACE ";" "\n  " wrong "${wrong}")
  message(FATAL_ERROR "the guard went the wrong way for:\n  ${wrong}")
endif()
