# The guard that keeps the test update key out of a build for real servers: its secret half is in
# tests/support/keys, so anyone could sign an "update" that such a build would install.

# The default of NUVO_UPDATE_PUBKEY: the public half of that test key.
set(NUVO_TEST_UPDATE_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDRFRkUxMjQzQzJEODI4OTAKUldTUUtOakNReEwrVGxicDF6Q0xnRFZ0VmRObjdMTHV4ZnNNT28zUG5XaFdzeVpBd2x6ekFmVm0K")

# Sets `out` to true when the URL's host is this machine: localhost (or a name under it), an
# address of 127.0.0.0/8, or [::1].
function(nuvo_url_on_loopback url out)
  set(on FALSE)
  if(url MATCHES "^[A-Za-z][A-Za-z0-9+.-]*://([^/?#]*)")
    set(authority "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "^.*@" "" authority "${authority}")
    if(authority MATCHES "^\\[([^]]*)\\]")
      if(CMAKE_MATCH_1 MATCHES "^(0*:)+:?0*1$")
        set(on TRUE)
      endif()
    else()
      string(REGEX REPLACE ":[^:]*$" "" host "${authority}")
      string(TOLOWER "${host}" host)
      if(host MATCHES "^(localhost|.+\\.localhost)\\.?$"
         OR host MATCHES "^127\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
        set(on TRUE)
      endif()
    endif()
  endif()
  set(${out} ${on} PARENT_SCOPE)
endfunction()

# Sets `error` to the message that stops the configure, or to "" when the pair is sound.
function(nuvo_update_key_error api_base pubkey error)
  nuvo_url_on_loopback("${api_base}" on_loopback)
  if(NOT on_loopback AND pubkey STREQUAL NUVO_TEST_UPDATE_PUBKEY)
    set(${error} "NUVO_API_BASE (${api_base}) is not on this machine, but NUVO_UPDATE_PUBKEY is \
still the test key, whose secret half is in tests/support/keys: anyone could sign an update that \
this build installs. Configure with -DNUVO_UPDATE_PUBKEY=<Base64 of your minisign public-key \
file>." PARENT_SCOPE)
  else()
    set(${error} "" PARENT_SCOPE)
  endif()
endfunction()
