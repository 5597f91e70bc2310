#include "commands/api/progress.hpp"

#include <cmath>

namespace nuvo::api {

ProgressPayload ProgressPayload::step(std::string_view stage, int percent,
                                      std::string_view message) {
  // An integer, so it is written without a fraction (0, 100).
  return {std::string(stage), nlohmann::json(percent), std::string(message)};
}

ProgressPayload ProgressPayload::fraction(std::string_view stage, double percent,
                                          std::string_view message) {
  // A float, so it is written with one (25.0); JSON has nothing for NaN or infinity.
  nlohmann::json value = std::isfinite(percent) ? nlohmann::json(percent) : nlohmann::json();
  return {std::string(stage), std::move(value), std::string(message)};
}

nlohmann::json to_json(const ProgressPayload& payload) {
  // nlohmann::json keeps object members in key order, which is the order the page receives.
  return {{"stage", payload.stage}, {"progress", payload.progress}, {"message", payload.message}};
}

void emit_progress(AppHandle& app, const ProgressPayload& payload) {
  app.emit(kProgressEvent, to_json(payload));
}

double percentage(std::uint64_t done, std::uint64_t total) {
  return std::round(static_cast<double>(done) / static_cast<double>(total) * 100.0);
}

}  // namespace nuvo::api
