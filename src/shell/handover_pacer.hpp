// Spaces the hand-overs of pending events to the web views at least one interval apart, on the
// main loop. Each hand-over is a script call that the web process runs on its main thread, where
// the page also lays out and paints; a download's progress handed over event by event kept that
// thread busy for most of the download, and the window stuttered. Events that come while a
// hand-over waits for its turn ride on it; a lone event after a quiet spell goes at once.
//
//   HandoverPacer pacer(16ms, [&] { flush(); });
//   pacer.arrange();      // main thread: something is pending
//   pacer.handed_over();  // a hand-over happened (the pacer's own, or one before an answer)
#pragma once

#include <chrono>
#include <functional>

namespace nuvo::shell {

class HandoverPacer {
 public:
  HandoverPacer(std::chrono::milliseconds interval, std::function<void()> hand_over);
  HandoverPacer(const HandoverPacer&) = delete;
  HandoverPacer& operator=(const HandoverPacer&) = delete;
  ~HandoverPacer();

  // Main thread. Hands over now when the last hand-over is at least the interval ago, else once
  // the interval has passed; nothing more when a hand-over is already on its way.
  void arrange();
  // Main thread. The moment a hand-over took place, from which the next interval counts.
  void handed_over();

 private:
  // The main loop's timer callback (a GSourceFunc).
  static int on_timer(void* self);

  std::chrono::milliseconds interval_;
  std::function<void()> hand_over_;
  std::chrono::steady_clock::time_point last_{};
  unsigned timer_ = 0;  // the main loop's source id of a waiting hand-over
};

}  // namespace nuvo::shell
