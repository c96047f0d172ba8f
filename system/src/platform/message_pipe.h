// Message-mode named pipes with at most two instances per name: Unix
// SOCK_SEQPACKET sockets in the abstract namespace, which keep message
// boundaries and vanish with their last descriptor.
//
// An instance is a listening socket with room for one pending connection,
// so a client connects as soon as the instance exists, before the server
// takes it (the original platform's "client already connected"). Once the
// server has taken its client the listener stops accepting but keeps the
// name, so the instance stays in use. Both ends accept only a peer of their
// own user id.
//
// A message longer than kRecordLength travels as records of exactly that
// length followed by one shorter record, possibly empty; a reader that
// knows the length puts it together again. Shorter messages are one record.
#pragma once

#include <cstddef>
#include <memory>

namespace zv::platform {

class MessagePipe {
 public:
  static constexpr size_t kRecordLength = 32768;

  // A new server instance of `name`; null when both instances exist.
  static std::unique_ptr<MessagePipe> listen(const char* name);
  // A client end connected to an instance without a client; null when no
  // instance exists or every instance has one.
  static std::unique_ptr<MessagePipe> connect(const char* name);
  ~MessagePipe();
  MessagePipe(const MessagePipe&) = delete;
  MessagePipe& operator=(const MessagePipe&) = delete;

  // Server: takes a client of this user, waiting for one when `wait`;
  // without it, true only when a client is connected already.
  bool takeClient(bool wait);

  // Writes one message; blocks while the peer's queue is full.
  bool write(const void* data, size_t length);
  // Reads one message of exactly `length` bytes into a buffer from malloc
  // of `length` + 1 bytes ending in a NUL; null when the message is shorter
  // or longer, the peer has gone, or the read fails.
  char* read(size_t length);

 private:
  MessagePipe(int listener, int connection) : listener_(listener), connection_(connection) {}

  int listener_;
  int connection_;
};

}  // namespace zv::platform
