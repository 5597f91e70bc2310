/*
 * Starts a pthread with an explicit stack size, hands it the name and body through a ThreadStart
 * on the caller's stack, and joins it before returning.
 */
#include "platform/thread.hpp"

#include <pthread.h>

#include "platform/os_error.hpp"

namespace nuvo::platform {
namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  // Linux keeps thread names to 15 bytes.
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  start->body();
  return nullptr;
}

}  // namespace

std::expected<void, std::string> run_on_thread_and_join(const std::string& name,
                                                        std::size_t stack_size,
                                                        std::function<void()> body) {
  pthread_attr_t attr;
  // pthread calls return their error number instead of setting errno, so rc goes straight to
  // os_error_text.
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(os_error_text(rc));
  if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) {
    pthread_attr_destroy(&attr);
    return std::unexpected(os_error_text(rc));
  }
  // The thread reads this through a pointer; the join below keeps it alive until the body ends.
  ThreadStart start{name, std::move(body)};
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, thread_main, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(os_error_text(rc));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace nuvo::platform
