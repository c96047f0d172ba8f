// Channels over a message-mode named pipe, with a named auto-reset event per
// direction that tells a side the other has sent. A receive takes a message
// already in the pipe without waiting for its signal: the signals do not
// count, so two messages sent before a receive leave one.
#pragma once

#include <memory>

#include <zvSystem/channel.h>

#include "platform/message_pipe.h"
#include "platform/named.h"

class ZvMemoryChannel final : public virtual sys::ipc::IChannel {
 public:
  ZvMemoryChannel(const char* name, int bufferSize, bool server);
  ~ZvMemoryChannel() override;
  ZvMemoryChannel(const ZvMemoryChannel&) = delete;
  ZvMemoryChannel& operator=(const ZvMemoryChannel&) = delete;

  bool isOpen() override;
  bool send(sys::ipc::IMessage* message) override;
  sys::ipc::IMessage* receive(int milliseconds) override;
  bool accept(int milliseconds) override;

 private:
  void setUpServer(const char* name, int bufferSize);
  void setUpClient(const char* name);
  // Waits for `event` like NamedEvent::wait, and also ends the wait, as a
  // time-out, once the peer has gone: a peer that was killed never signals.
  // Used by accept for the client's connect signal.
  zv::platform::WaitResult awaitSignal(zv::platform::NamedEvent* event, int milliseconds);

  std::unique_ptr<zv::platform::MessagePipe> pipe_;
  // Set by the client, waited on by the server.
  std::unique_ptr<zv::platform::NamedEvent> master_;
  // Set by the server, waited on by the client.
  std::unique_ptr<zv::platform::NamedEvent> slave_;
  const bool server_;
  bool connected_ = false;
};
