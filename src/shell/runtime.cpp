#include "shell/runtime.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <glib.h>

#include "platform/system_info.hpp"

namespace nuvo::shell {
namespace {

std::thread::id g_main_thread_id = std::this_thread::get_id();

// How long a worker beyond the kept ones waits for a task before it ends.
constexpr auto kIdleWorkerLifetime = std::chrono::seconds(30);

class Pool {
 public:
  explicit Pool(std::size_t kept) : kept_(kept) {}

  std::expected<void, std::string> push(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(task));
    // A waiting worker is woken for each queued task; when none is left over, a new one starts.
    if (queue_.size() <= waiting_) {
      lock.unlock();
      ready_.notify_one();
      return {};
    }
    try {
      std::thread([this] { work(); }).detach();
      ++workers_;
      return {};
    } catch (const std::system_error& e) {
      queue_.pop_back();
      return std::unexpected(std::string("cannot start a thread for the task: ") +
                             e.code().message());
    }
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      while (queue_.empty()) {
        ++waiting_;
        const bool woken = ready_.wait_for(lock, kIdleWorkerLifetime,
                                           [this] { return !queue_.empty(); });
        --waiting_;
        if (!woken && workers_ > kept_) {
          --workers_;
          return;
        }
      }
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      // A task that throws must not take its worker (or the process) with it.
      try {
        task();
      } catch (...) {
      }
      task = nullptr;  // whatever the task holds goes before the worker waits again
      lock.lock();
    }
  }

  const std::size_t kept_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::size_t workers_ = 0;  // started and not ended
  std::size_t waiting_ = 0;  // of those, waiting for a task
};

Pool& pool() {
  // Never destroyed: tasks still running at the final exit end with the process.
  static Pool* instance = new Pool(platform::usable_processors());
  return *instance;
}

}  // namespace

std::expected<void, std::string> spawn(std::function<void()> task) {
  return pool().push(std::move(task));
}

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread_id; }

void mark_main_thread() { g_main_thread_id = std::this_thread::get_id(); }

bool run_main_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Wake at least every 10 ms to re-check the deadline.
    GSource* tick = g_timeout_source_new(10);
    g_source_set_callback(
        tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  return true;
}

void run_on_main(std::function<void()> work) {
  if (on_main_thread()) {
    work();
    return;
  }
  post_to_main(std::move(work));
}

void post_to_main(std::function<void()> work) {
  // An idle source on the default context, not g_main_context_invoke: that one runs the work
  // on the calling thread whenever the main thread is not iterating at that moment.
  auto* boxed = new std::function<void()>(std::move(work));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace nuvo::shell
