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
// Each end asks for the credentials of every record it receives
// (SO_PASSCRED): an empty record comes with them, the end of the stream
// without.
//
// The buffer size. As on the original platform, a message that fits the
// buffer is taken without waiting for the reader, whatever the kernel's
// socket limits: the socket's send buffer is raised towards the buffer
// size as far as the kernel allows, and what it does not hold goes to a
// queue of the buffer's size in memory both ends share (pipe_overflow.h). A
// write waits only while neither has room, that is while more than the
// buffer is unread. A message longer than the buffer is written as the
// reader takes it, and is over only once the peer has read it, or has gone:
// a peer that leaves records unread (the kernel then discards them and
// reports ECONNRESET) did not read it. The server gives the size, and the
// overflow's memory; its first record tells the client both. Until a client
// has that record, which is before the server took it, it has no overflow,
// and its long messages do not wait for their reader.
//
// A reader without a time limit waits in the receive itself; one with a
// limit polls the socket. Either way a hang-up ends the wait, and a record
// that went to the overflow while the reader slept on an emptied socket
// comes with a wake-up record, which carries a descriptor and no bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

#include "platform/pipe_overflow.h"

namespace zv::platform {

class Deadline;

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

  // Writes one message part of `length` bytes, waiting while the buffer has
  // no room for it. False when it could not be written.
  bool write(const void* data, size_t length);
  // Ends a message of `length` bytes written as one or more parts: one
  // longer than the buffer is over only once the peer has read it all, as
  // with a pipe whose writer the buffer holds back. False when the peer left
  // without reading it.
  bool finishMessage(size_t length);
  // Reads one message part of exactly `length` bytes into a buffer from
  // malloc of `length` + 1 bytes ending in a NUL, waiting up to
  // `milliseconds` (-1: without limit) for it to begin and without limit for
  // the rest. Null on time-out, when the part is shorter or longer, when the
  // peer has gone and nothing of it is left to read, or when a read fails.
  char* read(size_t length, int milliseconds = -1);

  // True once the peer has closed its end or ended.
  bool hungUp() const;

 private:
  enum class Learned { kYes, kNotYet, kBroken };
  // What one look at the socket found.
  enum class Received { kRecord, kWakeUp, kNothing, kEnded, kFailed };

  MessagePipe(int listener, int connection, int claim, size_t bufferSize, bool bufferKnown)
      : listener_(listener), connection_(connection), claim_(claim), bufferSize_(bufferSize),
        bufferKnown_(bufferKnown) {}

  // Client: takes the server's first record, the buffer size and the
  // overflow's memory, unless taken already; never waits for it.
  Learned learnBufferSize();
  // Server: gives the client its first record and sets up this end.
  bool greet(int connection);
  // Sets up the overflow of both directions on `memory`, which this end
  // then owns; false, closing it, when it does not fit or cannot be mapped.
  bool setUpOverflow(int memory, bool server);
  // Raises the socket's send buffer towards the buffer size.
  void raiseSendBuffer();

  // Writes one record to the socket or, when `outgoing` is given and the
  // socket has no room, to the overflow, waiting while neither has.
  bool writeRecord(PipeOverflow* outgoing, const char* data, size_t length);
  // After a record went to the overflow: a reader asleep on a socket it has
  // emptied is woken with a record that carries nothing.
  void wakeReader();
  // The next record, from the socket or the overflow, into `buffer`: its
  // full length, or -1 on time-out, when the peer has gone and nothing is
  // left, or when the stream is broken.
  ssize_t nextRecord(char* buffer, size_t capacity, const Deadline& deadline);
  // Takes one record from the socket, waiting for one unless `flags` holds
  // MSG_DONTWAIT; its full length in `length`. `passed`, when given, takes
  // up to `passedCapacity` descriptors it carries (kFailed when one could
  // not be taken); otherwise a record with descriptors is a wake-up. Takes
  // note of an ECONNRESET.
  Received receiveRecord(char* buffer, size_t capacity, int flags, ssize_t* length, int* passed = nullptr,
                         size_t passedCapacity = 0);
  bool awaitReader();
  // The peer closed or ended with records of this end unread; asked once
  // it has gone.
  bool peerLeftUnread();

  int listener_;
  int connection_;
  // The client's claim on its instance.
  int claim_;
  size_t bufferSize_;
  std::atomic<bool> bufferKnown_;
  // Keeps a sending and a receiving thread from both reading the first
  // record.
  std::mutex firstRecord_;
  // The overflow's memory, and this end's view of each direction: set
  // before bufferKnown_, then left alone.
  int overflowMemory_ = -1;
  std::unique_ptr<PipeOverflow> outgoing_;
  std::unique_ptr<PipeOverflow> incoming_;
  // The kernel reports a peer that left records unread once, to whichever
  // read or query comes first: a receive that takes it keeps it here, and
  // counts itself in receiving_ meanwhile, so that a writer that asks sees
  // it too.
  std::atomic<bool> peerLeftUnread_{false};
  std::atomic<int> receiving_{0};
};

}  // namespace zv::platform
