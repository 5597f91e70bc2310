/*
 * Keeps the listener registrations and the pending event text under one mutex, so events can be
 * pushed from any thread. push writes each event straight into the JSON text of its web view's
 * batch. take hands every batch over at once, and its return of true tells the caller to arrange
 * exactly one hand-over.
 */
#include "shell/event_queue.hpp"

#include <algorithm>

namespace nuvo::shell {

void EventQueue::listen(std::uint64_t view_id, std::string event, std::int64_t handler) {
  std::lock_guard lock(mutex_);
  // Duplicates are kept, so a triple registered twice is delivered twice. unlisten then removes
  // every copy.
  listeners_.push_back({view_id, std::move(event), handler});
}

void EventQueue::unlisten(std::uint64_t view_id, std::string_view event, std::int64_t handler) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const Listener& l) {
    return l.view_id == view_id && l.event == event && l.handler == handler;
  });
}

void EventQueue::forget(std::uint64_t view_id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const Listener& l) { return l.view_id == view_id; });
  std::erase_if(pending_, [&](const Batch& b) { return b.view_id == view_id; });
}

bool EventQueue::push(std::string_view event, const nlohmann::json& payload,
                      std::optional<std::uint64_t> only) {
  // The texts are made once per event, outside the lock; a string that is not UTF-8 is written
  // with replacement characters rather than failing.
  const auto text = [](const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  // For event "p" and payload {"n":5}, head is ["p", and tail is ,{"n":5}]. Each item is then head
  // plus the handler id plus tail.
  const std::string head = "[" + text(nlohmann::json(std::string(event))) + ",";
  const std::string tail = "," + text(payload) + "]";

  std::lock_guard lock(mutex_);
  for (const auto& l : listeners_) {
    if (l.event != event || (only && l.view_id != *only)) continue;
    auto batch = std::find_if(pending_.begin(), pending_.end(),
                              [&](const Batch& b) { return b.view_id == l.view_id; });
    if (batch == pending_.end()) {
      // A new batch opens its array with "[", and later items are preceded by a comma. Two
      // listeners in one view with handlers 1 and 2 give [["p",1,{"n":5}],["p",2,{"n":5}].
      batch = pending_.insert(pending_.end(), {l.view_id, "["});
    } else {
      batch->items += ',';
    }
    batch->items += head;
    batch->items += std::to_string(l.handler);
    batch->items += tail;
  }
  // An event that matches no listener leaves pending_ empty and arranges nothing. Once queued_ is
  // set, later pushes return false until take clears it.
  const bool arrange = !queued_ && !pending_.empty();
  if (arrange) queued_ = true;
  return arrange;
}

std::vector<EventQueue::Batch> EventQueue::take() {
  std::vector<Batch> batches;
  {
    std::lock_guard lock(mutex_);
    batches.swap(pending_);
    queued_ = false;
  }
  // The closing bracket is added outside the lock, which finishes each batch as a complete JSON
  // array.
  for (auto& b : batches) b.items += ']';
  return batches;
}

}  // namespace nuvo::shell
