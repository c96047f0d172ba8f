// Whether something finishes when run on another thread: a lock left held by
// a failed call would keep it waiting. The thread is not waited for past the
// limit, so a test that finds such a lock fails instead of hanging.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace zvtest {

inline bool finishesElsewhere(std::function<void()> body, std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([done, body = std::move(body)] {
    body();
    done->set_value();
  }).detach();
  return finished.wait_for(limit) == std::future_status::ready;
}

}  // namespace zvtest
