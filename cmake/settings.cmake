# The maker's servers and the update-signing key, in one place. Every default points at the local
# stand-in of the maker's servers (tests/support) on loopback, so the demo run and the tests need
# nothing outside this machine. A release build sets them on the cmake command line.
set(NUVO_API_BASE "https://localhost:47801" CACHE STRING "API host (scheme, host, port), no trailing slash")
set(NUVO_WEBHOOK_BASE "https://localhost:47802" CACHE STRING "run-flags webhook host, no trailing slash")
# The sign-in server and the product web site are hosts (host and port, no scheme): the page
# builds "https://" + host + "/..." from them.
set(NUVO_SIGNIN_HOST "localhost:47803" CACHE STRING "sign-in server's host (host:port), its authorization page at /")
set(NUVO_WEB_HOST "localhost:47804" CACHE STRING "product web site's host (host:port) that the sign-in returns to")
set(NUVO_MAKER_DOMAIN "localhost" CACHE STRING "the maker's domain, for the remote-origin patterns")
set(NUVO_MAKER_SITE "https://localhost:47804/" CACHE STRING "the maker's web site address")
set(NUVO_OAUTH_CLIENT_ID "7d3f2a91-5c4e-4b8a-9e06-1f8b2c7d4a53" CACHE STRING "OAuth client identifier of the sign-in request (a lowercase UUID)")
set(NUVO_AUTHORS "Vantoro" CACHE STRING "publisher's name (package authors)")
# Standard Base64 of a minisign public-key file. The default is the public half of the test key
# in tests/support/keys, which only the stand-in server signs with; a build whose API host is not
# on this machine must be given its own.
include(${CMAKE_CURRENT_LIST_DIR}/update_key_guard.cmake)
set(NUVO_UPDATE_PUBKEY "${NUVO_TEST_UPDATE_PUBKEY}" CACHE STRING "update-signing public key (Base64 of a minisign public-key file)")
nuvo_update_key_error("${NUVO_API_BASE}" "${NUVO_UPDATE_PUBKEY}" nuvo_update_key_problem)
if(nuvo_update_key_problem)
  message(FATAL_ERROR "${nuvo_update_key_problem}")
endif()
# What one engine or plugin install may write: far above any real release, far below a full disk.
set(NUVO_INSTALL_MAX_BYTES "8589934592" CACHE STRING "most bytes one install may write (8 GiB)")
set(NUVO_INSTALL_MAX_ENTRIES "1000000" CACHE STRING "most entries one install's archive may hold")
# The program's version: the configuration's own unless a release build sets another.
set(NUVO_VERSION "${PROJECT_VERSION}" CACHE STRING "the program's built-in version (MAJOR.MINOR.PATCH)")
