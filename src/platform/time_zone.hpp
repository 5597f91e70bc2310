// How the program's time conversions find the local time zone.
#pragma once

namespace nuvo::platform {

// Names the system's zone file in TZ when the environment names no zone, so the C library reads
// it once instead of checking it again on every local-time conversion. Call it first thing,
// before any thread starts (it changes the environment). The setting is this program's own:
// programs it starts get the environment it was given, without it (platform/own_environment.hpp).
//
// Why: with TZ unset the C library looks at /etc/localtime again each time a local time is
// made, and the ZIP reader makes one for every entry it reads: two looks per entry in an install,
// about 70 ms of a 10,000-entry engine archive's unpacking on this kind of machine.
void settle_time_zone();

}  // namespace nuvo::platform
