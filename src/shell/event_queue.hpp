// Application events on their way to the pages: the listeners each web view registered, and the
// events that wait for the next hand-over to their web views. Events are emitted from any thread;
// the main thread takes everything pending at once and hands each web view one batch, so a flood
// of progress events costs one script call per web view per hand-over (at most about one a
// frame: HandoverPacer), not one per event.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace nuvo::shell {

class EventQueue {
 public:
  // The events pending for one web view, as the JSON text of an array of
  // [event, handler id, payload] items in emission order.
  struct Batch {
    std::uint64_t view_id;
    std::string items;
  };

  void listen(std::uint64_t view_id, std::string event, std::int64_t handler);
  void unlisten(std::uint64_t view_id, std::string_view event, std::int64_t handler);
  // The web view's document is gone (a new one committed, or the view ended): its listeners go,
  // and so does what was queued for them, since handler ids restart with each document.
  void forget(std::uint64_t view_id);

  // Queues `event` for the listeners registered at this moment (in web view `only` alone when
  // given). Answers true when the queue held nothing before, so that the caller arranges one
  // hand-over; later pushes ride on that one until take() empties the queue.
  bool push(std::string_view event, const nlohmann::json& payload,
            std::optional<std::uint64_t> only = std::nullopt);

  // Everything pending, one batch per web view, in the order the web views first got an event.
  [[nodiscard]] std::vector<Batch> take();

 private:
  struct Listener {
    std::uint64_t view_id;
    std::string event;
    std::int64_t handler;
  };

  std::mutex mutex_;
  std::vector<Listener> listeners_;
  std::vector<Batch> pending_;  // items without the closing bracket
  bool queued_ = false;         // a hand-over has been arranged and not yet taken
};

}  // namespace nuvo::shell
