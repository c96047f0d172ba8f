// One queued asynchronous delivery.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <zvSystem/eventbus.h>

namespace sys::eventbus {

// The dispatchers made by one send share its event; the last one to go
// deletes it, whether it was delivered or discarded. The send keeps a share
// of its own while it queues, so a dispatcher delivered meanwhile cannot
// delete the event before queueing is over.
class EventDispatcher {
 public:
  EventDispatcher(IBusInternalConnection* connection, std::shared_ptr<IBusEvent> event, std::string_view topic)
      : connection_(connection), event_(std::move(event)), topic_(topic) {}
  virtual ~EventDispatcher() = default;
  EventDispatcher(const EventDispatcher&) = delete;
  EventDispatcher& operator=(const EventDispatcher&) = delete;

  IBusInternalConnection* connection() const { return connection_; }
  void deliver() { connection_->deliver(topic_.c_str(), event_.get()); }

 private:
  IBusInternalConnection* connection_;
  std::shared_ptr<IBusEvent> event_;
  std::string topic_;
};

}  // namespace sys::eventbus
