// Named in-process event buses and the connections through which host
// programs subscribe to topics and send events.
//
// A connection subscribed to a topic receives every event whose topic starts
// with it (case-sensitive, byte by byte), except its own. Events are
// delivered either on the sender's thread (synchronous) or later, first in
// first out, on the bus's own dispatcher thread (asynchronous).
//
// Every delivery of a bus, on any thread, and every change of its
// subscriptions and observers (through its connections too) is made under
// one lock of the bus, recursive for its holder; listener and observer
// callbacks run under it and under no other lock of the bus. So a callback
// may call back into its bus and the bus's connections (send either way,
// subscribe, unsubscribe, close, delete a connection, its own included),
// while deliveries and changes on other threads wait their turn: the
// listeners of one bus never run at the same time, and a listener that
// waits for another thread's call into the same bus waits for ever.
// Asynchronous sends never wait for a delivery. A listener sending
// synchronously on another bus takes that bus's lock inside its own; two
// buses whose listeners do that to each other from two threads at once
// wait for each other. A dispatcher thread is suspended or terminated only
// between two deliveries.
#pragma once

#include <zvSystem/export.h>

namespace sys {
namespace eventbus {

// An event carried by a bus. Once a send accepts it the bus owns it and
// deletes it exactly once, after its last delivery (or at once when nobody
// receives it); listeners never own it.
class ZV_SYSTEM_EXPORT IBusEvent {
 public:
  virtual ~IBusEvent() = default;
};

// The face by which a bus knows a connection.
class ZV_SYSTEM_EXPORT IBusInternalConnection {
 public:
  virtual ~IBusInternalConnection() = default;
  virtual void deliver(const char* topic, IBusEvent* event) = 0;
};

// Implemented by hosts; told of every subscription and unsubscription on a
// bus. The bus never deletes an observer. Strings are valid during the call.
class ZV_SYSTEM_EXPORT IBusObserver {
 public:
  virtual ~IBusObserver() = default;
  virtual void onSubscribe(const char* topic, IBusInternalConnection* connection) = 0;
  virtual void onUnsubscribe(const char* topic, IBusInternalConnection* connection) = 0;
};

// Implemented by hosts; called by a connection for each matching event. The
// connection never deletes a listener; the event and topic are valid during
// the call only.
class ZV_SYSTEM_EXPORT IEventListener {
 public:
  virtual ~IEventListener() = default;
  virtual void onEvent(const char* topic, IBusEvent* event) = 0;
};

class ZV_SYSTEM_EXPORT IEventBusSubcriber {
 public:
  virtual ~IEventBusSubcriber() = default;
  virtual void subscribe(const char* topic, IBusInternalConnection* connection) = 0;
  // Drops every subscription of `connection` and every delivery still
  // queued for it, and returns once no delivery is under way on another
  // thread (a dispatcher killed in the middle of one is not waited for);
  // afterwards the bus holds nothing that refers to it.
  virtual void unsubscribeAll(IBusInternalConnection* connection) = 0;
  // Always false.
  virtual bool unsubscribe(const char* topic, IBusInternalConnection* connection) = 0;
};

class ZV_SYSTEM_EXPORT IEventBusSender {
 public:
  virtual ~IEventBusSender() = default;
  // Hands `event` to every matching connection but `from` (which may be
  // null). With a null or empty topic or a null event nothing happens and
  // the event stays the caller's; otherwise it is the bus's, also when
  // memory runs out: the send then delivers nothing, deletes the event and
  // lets std::bad_alloc reach the caller.
  virtual void send(IBusInternalConnection* from, const char* topic, IBusEvent* event, bool synchronous) = 0;
  // Replays every current subscription to `observer` before adding it.
  virtual void addObserver(IBusObserver* observer) = 0;
  virtual void removeObserver(IBusObserver* observer) = 0;
};

// A bus is also an IThread: its dispatcher thread (dynamic_cast to reach it).
class ZV_SYSTEM_EXPORT IEventBus : public virtual IEventBusSubcriber, public virtual IEventBusSender {
 public:
  virtual const char* getName() = 0;
};

class ZV_SYSTEM_EXPORT IEventSubscriber {
 public:
  virtual ~IEventSubscriber() = default;
  // Whole or not at all, as unsubscribeListener is: when memory runs out,
  // std::bad_alloc reaches the caller and the subscriptions are as they
  // were. unsubscribe, close and deleting a connection need no memory.
  virtual void subscribe(const char* topic, IEventListener* listener) = 0;
  virtual void unsubscribeListener(IEventListener* listener) = 0;
  // True exactly when this call removed the listener's last topic.
  virtual bool unsubscribe(const char* topic, IEventListener* listener) = 0;
  // Drops every listener and leaves the bus; the connection can be used again.
  virtual void close() = 0;
};

// A host's attachment to one bus. Deleting it closes it; the bus must
// outlive it. On a bus a host implements itself, a connection calls the bus
// with nothing of its own held, and its listeners must not delete it.
class ZV_SYSTEM_EXPORT IBusConnection : public virtual IEventSubscriber {
 public:
  virtual void send(const char* topic, IBusEvent* event, bool synchronous) = 0;
};

}  // namespace eventbus
}  // namespace sys

extern "C" {

// The bus of that name (case-sensitive; "" is a name), made with its
// dispatcher thread on first request. Null for a null name. Buses live until
// the process ends; the caller never deletes one.
ZV_SYSTEM_EXPORT sys::eventbus::IEventBus* zvGetEventBus(const char* name);
// Whether a bus of that name exists; false for null.
ZV_SYSTEM_EXPORT bool zvIsEventBus(const char* name);
// A new connection to `bus`, owned by the caller; null for a null bus.
ZV_SYSTEM_EXPORT sys::eventbus::IBusConnection* zvNewBusConnection(sys::eventbus::IEventBus* bus);

}  // extern "C"
