#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/os_error.hpp"

namespace nuvo::platform {

void fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // Without flags getrandom blocks only until the pool is first seeded, then never again.
    const ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "the system random generator failed: %s\n",
                   last_os_error_text().c_str());
      std::abort();
    }
    done += static_cast<std::size_t>(got);
  }
}

}  // namespace nuvo::platform
