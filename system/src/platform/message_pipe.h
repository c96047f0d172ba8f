// Message-mode named pipes with at most two instances per name: Unix
// SOCK_SEQPACKET sockets in the abstract namespace, which keep message
// boundaries and vanish with their last descriptor.
//
// An instance is a listening socket, so a client connects as soon as the
// instance exists, before the server takes it (the original platform's
// "client already connected"). A client claims the instance it connected
// to by binding a name of its own derived from the instance and the
// server's process, which only one live client can hold and which vanishes
// when that client ends; then it says hello. The server takes the first
// connection that said hello and has not hung up, so a client that died
// while pending never holds the instance, and a third client finds both
// instances claimed. Once the server has taken its client the listener
// stops accepting but keeps the name, so the instance stays in use.
// Both ends accept only a peer of their own user id.
//
// A message longer than kRecordLength travels as records of exactly that
// length followed by one shorter record, possibly empty; a reader that
// knows the length puts it together again. Shorter messages are one record.
//
// The buffer size. As on the original platform, a message longer than the
// pipe's buffer is written only as the reader takes it: its write returns
// once the peer has read it (or has gone). The server gives the size; its
// first record to the client tells the client. A client that writes before
// it has that record, which is before the server took it, does not wait.
#pragma once

#include <cstddef>
#include <memory>
#include <atomic>
#include <mutex>

namespace zv::platform {

class MessagePipe {
 public:
  static constexpr size_t kRecordLength = 32768;

  // A new server instance of `name`; null when both instances exist.
  static std::unique_ptr<MessagePipe> listen(const char* name, size_t bufferSize);
  // A client end connected to an instance without a client; null when no
  // instance exists or every instance has one.
  static std::unique_ptr<MessagePipe> connect(const char* name);
  ~MessagePipe();
  MessagePipe(const MessagePipe&) = delete;
  MessagePipe& operator=(const MessagePipe&) = delete;

  // Server: takes a live client of this user, waiting for one when `wait`;
  // without it, true only when a client is connected already.
  bool takeClient(bool wait);

  // Writes one record; blocks while the peer's queue is full. False when it
  // could not be written.
  bool write(const void* data, size_t length);
  // Ends a message of `length` bytes written as one or more records: one
  // longer than the buffer is over only once the peer has read it all, as
  // with a pipe whose writer the buffer holds back. False when the peer left
  // without reading it.
  bool finishMessage(size_t length);
  // Reads one message of exactly `length` bytes into a buffer from malloc
  // of `length` + 1 bytes ending in a NUL; null when the message is shorter
  // or longer, the peer has gone, or the read fails.
  char* read(size_t length);

  // True once the peer has closed its end or ended.
  bool hungUp() const;

 private:
  MessagePipe(int listener, int connection, int claim, size_t bufferSize, bool bufferKnown)
      : listener_(listener), connection_(connection), claim_(claim), bufferSize_(bufferSize),
        bufferKnown_(bufferKnown) {}

  // Client: reads the server's first record, the buffer size, unless read
  // already; waits for it only when `wait`.
  bool learnBufferSize(bool wait);
  bool awaitReader();

  int listener_;
  int connection_;
  // The client's claim on its instance.
  int claim_;
  size_t bufferSize_;
  std::atomic<bool> bufferKnown_;
  // Keeps a sending and a receiving thread from both reading the first
  // record.
  std::mutex firstRecord_;
};

}  // namespace zv::platform
