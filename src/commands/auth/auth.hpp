// The sign-in commands: get_client_id, has_access_token and get_access_token answer straight from
// the token and client-id files, and the deep-link handler keeps a new token with
// set_access_token. Those readers and the writer live below the commands, in
// utils/credentials.hpp, because the request layer (commands/api) reads them too.
#pragma once

#include "utils/credentials.hpp"
