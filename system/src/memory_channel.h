// Channels over a message-mode named pipe, with a named auto-reset event per
// direction that tells a side the other has sent.
#pragma once

#include <memory>

#include <zvSystem/channel.h>

#include "platform/message_pipe.h"
#include "platform/named.h"

class ZvMemoryChannel final : public virtual sys::ipc::IChannel {
 public:
  ZvMemoryChannel(const char* name, bool server);
  ~ZvMemoryChannel() override;
  ZvMemoryChannel(const ZvMemoryChannel&) = delete;
  ZvMemoryChannel& operator=(const ZvMemoryChannel&) = delete;

  bool isOpen() override;
  bool send(sys::ipc::IMessage* message) override;
  sys::ipc::IMessage* receive(int milliseconds) override;
  bool accept(int milliseconds) override;

 private:
  void setUpServer(const char* name);
  void setUpClient(const char* name);

  std::unique_ptr<zv::platform::MessagePipe> pipe_;
  // Set by the client, waited on by the server.
  std::unique_ptr<zv::platform::NamedEvent> master_;
  // Set by the server, waited on by the client.
  std::unique_ptr<zv::platform::NamedEvent> slave_;
  const bool server_;
  bool connected_ = false;
};
