// Plausible content for the demo run: a signed-in user's profile, three news cards (both kinds of
// action), an engine configuration with a schema of groups, arrays and every field kind (saves
// are kept and served back), and run flags.
#pragma once

#include <nlohmann/json.hpp>

#include "standin/standin.hpp"

namespace nuvo::standin {

[[nodiscard]] nlohmann::json demo_profile();
[[nodiscard]] nlohmann::json demo_news();
[[nodiscard]] nlohmann::json demo_config_schema();
[[nodiscard]] nlohmann::json demo_config_values();
[[nodiscard]] nlohmann::json demo_run_flags();

// Scripts `server` with all of the above, each wrapped in {"payload": ...}.
void serve_demo_content(StandIn& server);

}  // namespace nuvo::standin
