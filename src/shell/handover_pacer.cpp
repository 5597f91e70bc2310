/*
 * Implements the pacer with at most one GLib timeout: arrange either calls the hand-over at once
 * or schedules it for the rest of the interval, and handed_over resets the clock the interval
 * counts from.
 */
#include "shell/handover_pacer.hpp"

#include <glib.h>

#include <utility>

namespace nuvo::shell {

HandoverPacer::HandoverPacer(std::chrono::milliseconds interval, std::function<void()> hand_over)
    : interval_(interval), hand_over_(std::move(hand_over)) {}

HandoverPacer::~HandoverPacer() {
  if (timer_ != 0) g_source_remove(timer_);
}

void HandoverPacer::arrange() {
  if (timer_ != 0) return;
  const auto since = std::chrono::steady_clock::now() - last_;
  if (since >= interval_) {
    hand_over_();
    return;
  }
  // GLib fires a timeout no earlier than asked, so the interval holds between two hand-overs.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(interval_ - since);
  timer_ = g_timeout_add(static_cast<guint>(wait.count()), &HandoverPacer::on_timer, this);
}

void HandoverPacer::handed_over() { last_ = std::chrono::steady_clock::now(); }

int HandoverPacer::on_timer(void* self) {
  auto* pacer = static_cast<HandoverPacer*>(self);
  // Cleared before the call, so an arrange made from inside the hand-over schedules a new timer
  // instead of returning early; last_ is not set here, so the interval only holds if the hand-over
  // calls handed_over.
  pacer->timer_ = 0;
  pacer->hand_over_();
  return G_SOURCE_REMOVE;
}

}  // namespace nuvo::shell
