// Typed messages and the named-pipe channels that carry them between two
// processes.
#pragma once

#include <cstddef>

#include <zvSystem/export.h>

namespace sys::ipc {

// One message: a type string and a payload. The pointers stay valid while
// the message lives.
class ZV_SYSTEM_EXPORT IMessage {
 public:
  virtual ~IMessage() = default;
  // NUL-terminated, never null.
  virtual const char* getType() = 0;
  virtual const char* getData() = 0;
  // The payload's length in bytes.
  virtual size_t getSize() = 0;
};

// One end of a channel. Sends must not overlap each other, nor receives;
// one sending and one receiving thread may work at once.
class ZV_SYSTEM_EXPORT IChannel {
 public:
  virtual ~IChannel() = default;
  // Set up, connected, and the pipe usable.
  virtual bool isOpen() = 0;
  // The message stays the caller's. False when the channel is not open or a
  // write failed; the peer may then be out of step.
  virtual bool send(IMessage* message) = 0;
  // Waits up to `milliseconds` (-1: without limit) for the peer's next send
  // and returns a new message the caller deletes; null on time-out, on a
  // failed or short read, and on a channel that is not open.
  virtual IMessage* receive(int milliseconds) = 0;
  // Server: waits for the client (-1: without limit; 0 or below otherwise:
  // false at once). Client: true at once.
  virtual bool accept(int milliseconds) = 0;
};

}  // namespace sys::ipc

extern "C" {

// A new channel end named `name` (not null), set up as server or client;
// the caller deletes it. Returned whether or not the set-up succeeded:
// isOpen tells. The server is made first, then the client, then the
// server accepts. `bufferSize` is a hint for the server's pipe.
ZV_SYSTEM_EXPORT sys::ipc::IChannel* zvNewChannel(const char* name, int bufferSize, bool server);

}  // extern "C"
