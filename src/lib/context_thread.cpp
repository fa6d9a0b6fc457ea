/*
 * Runs a task to completion on a new named thread with a chosen stack size, and blocks the caller
 * until the task finishes. The name and the task travel in a local Start struct. Its address stays
 * valid because the caller joins the thread before returning.
 */
#include "lib/context_thread.hpp"

#include <pthread.h>

#include "platform/platform.hpp"

namespace zorvin::lib {

platform::Result<> run_on_own_thread(const std::string& name,
                                     std::size_t stack_size,
                                     std::function<void()> task) {
  struct Start {
    std::string name;
    std::function<void()> task;
  } start{name.substr(0, 15), std::move(task)};  // the kernel keeps 15 bytes

  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0)
    return std::unexpected(platform::os_error_text(rc));
  // If setting the stack size fails, no thread is created and that error code is the one reported.
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread{};
  if (rc == 0)
    rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
          auto* s = static_cast<Start*>(p);
          pthread_setname_np(pthread_self(), s->name.c_str());
          s->task();
          return nullptr;
        },
        &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(platform::os_error_text(rc));
  // Joining here keeps `start` alive for the whole time the thread runs.
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace zorvin::lib
