#include "platform/message_pipe.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sched.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/deadline.h"
#include "platform/object_name.h"

namespace zv::platform {

namespace {

constexpr int kInstances = 2;
// Pending connections an instance keeps: dead clients' connections take
// places until the server drops them, and must not keep a live one out.
constexpr int kBacklog = 16;
// The client's first record.
constexpr char kHello = 'h';
// The server's first record: the buffer size, unsigned 64-bit little-endian.
constexpr size_t kSizeRecordLength = 8;
// How long a server that does not wait for a client gives one that has
// connected to say hello; it does so right after connecting.
constexpr int kHelloLimitMilliseconds = 1000;

struct Address {
  sockaddr_un address = {};
  socklen_t length = 0;
};

// "#" and "~" never appear in an escaped name, so instance numbers and
// claims cannot collide with another pipe's name.
Address abstractAddress(const std::string& text) {
  Address result;
  result.address.sun_family = AF_UNIX;
  // Byte 0 stays NUL: the abstract namespace.
  std::memcpy(result.address.sun_path + 1, text.data(), text.size());
  result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
  return result;
}

std::string instanceName(const char* name, int instance) {
  return objectName("zv.pipe.", name, sizeof(sockaddr_un::sun_path) - 24) + "#" + std::to_string(instance);
}

int newSocket(int flags) { return socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | flags, 0); }

bool bindTo(int socket, const std::string& name) {
  const Address address = abstractAddress(name);
  return bind(socket, reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0;
}

// The peer's credentials, when it is of this user.
bool peerOfThisUser(int connection, ucred* credentials) {
  socklen_t length = sizeof *credentials;
  return getsockopt(connection, SOL_SOCKET, SO_PEERCRED, credentials, &length) == 0 &&
         credentials->uid == geteuid();
}

// ppoll on `ready`, retried after signals with what is left of `deadline`:
// the number of descriptors with events, 0 on time-out, -1 on failure.
int pollUntil(pollfd* ready, nfds_t count, const Deadline& deadline) {
  for (;;) {
    timespec left = {};
    if (!deadline.infinite()) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      const long long nanoseconds = (deadline.when().tv_sec - now.tv_sec) * 1000000000LL +
                                    (deadline.when().tv_nsec - now.tv_nsec);
      if (nanoseconds > 0) left = {static_cast<time_t>(nanoseconds / 1000000000LL), nanoseconds % 1000000000LL};
    }
    const int rc = ppoll(ready, count, deadline.infinite() ? nullptr : &left, nullptr);
    if (rc >= 0 || errno != EINTR) return rc;
  }
}

// poll on one descriptor; -1 waits without limit. The events seen, or 0 on
// time-out.
short pollOne(int fd, short events, int milliseconds) {
  pollfd ready = {fd, events, 0};
  const int rc = pollUntil(&ready, 1, Deadline(milliseconds));
  return rc > 0 ? ready.revents : rc == 0 ? 0 : POLLERR;
}

constexpr short kGone = POLLHUP | POLLRDHUP | POLLERR;

// Waits between looks at what the kernel does not announce: the bytes a
// reader took from the overflow, and the unread count of the socket.
constexpr long kFirstPauseNanoseconds = 20000;
constexpr long kLongestPauseNanoseconds = 1000000;

// What the kernel counts of a sender's unread records, at the most, for
// the records one reader may have taken off the socket but not yet let go
// of (its first record and one more): a count above it means records wait
// in the socket.
constexpr int kTakenNotLetGo = 3 * MessagePipe::kRecordLength;

ssize_t sendRecord(int fd, const void* data, size_t length, int flags = 0) {
  ssize_t sent;
  do {
    sent = send(fd, data, length, MSG_NOSIGNAL | flags);
  } while (sent == -1 && errno == EINTR);
  return sent;
}

// Sends one record of `length` bytes carrying the descriptor `passed`
// (none when negative), without waiting; what send gives.
ssize_t sendWithDescriptor(int fd, const void* data, size_t length, int passed) {
  iovec bytes = {const_cast<void*>(data), length};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof passed)] = {};
  msghdr record = {};
  record.msg_iov = &bytes;
  record.msg_iovlen = 1;
  if (passed >= 0) {
    record.msg_control = control;
    record.msg_controllen = sizeof control;
    cmsghdr* part = CMSG_FIRSTHDR(&record);
    part->cmsg_level = SOL_SOCKET;
    part->cmsg_type = SCM_RIGHTS;
    part->cmsg_len = CMSG_LEN(sizeof passed);
    std::memcpy(CMSG_DATA(part), &passed, sizeof passed);
  }
  ssize_t sent;
  do {
    sent = sendmsg(fd, &record, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (sent == -1 && errno == EINTR);
  return sent;
}

ssize_t receivePlain(int fd, void* buffer, size_t length, int flags) {
  ssize_t received;
  do {
    received = recv(fd, buffer, length, flags);
  } while (received == -1 && errno == EINTR);
  return received;
}

// Server: whether the client on `connection` is alive and said hello,
// waiting up to `milliseconds` for it to.
bool saidHello(int connection, int milliseconds) {
  if ((pollOne(connection, POLLIN, milliseconds) & POLLIN) == 0) return false;
  char hello = 0;
  if (receivePlain(connection, &hello, 1, MSG_DONTWAIT | MSG_TRUNC) != 1 || hello != kHello) return false;
  // Its hello outlives a client that has died since.
  return (pollOne(connection, POLLRDHUP, 0) & kGone) == 0;
}

bool askForCredentials(int connection) {
  const int on = 1;
  return setsockopt(connection, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
}

// Waits up to `nanoseconds` for the peer on `connection` to go; true when
// it has.
bool goneWithin(int connection, long nanoseconds) {
  pollfd gone = {connection, POLLRDHUP, 0};
  const timespec wait = {0, nanoseconds};
  return ppoll(&gone, 1, &wait, nullptr) == 1 && (gone.revents & kGone) != 0;
}

}  // namespace

std::unique_ptr<MessagePipe> MessagePipe::listen(const char* name, size_t bufferSize) {
  for (int instance = 0; instance < kInstances; ++instance) {
    const int listener = newSocket(0);
    if (listener < 0) return nullptr;
    if (bindTo(listener, instanceName(name, instance)) && ::listen(listener, kBacklog) == 0) {
      return std::unique_ptr<MessagePipe>(new MessagePipe(listener, -1, -1, bufferSize, true));
    }
    close(listener);
  }
  return nullptr;
}

std::unique_ptr<MessagePipe> MessagePipe::connect(const char* name) {
  for (int instance = 0; instance < kInstances; ++instance) {
    // Non-blocking, so an instance whose places are all taken answers at
    // once.
    const int connection = newSocket(SOCK_NONBLOCK);
    if (connection < 0) return nullptr;
    const std::string instanceText = instanceName(name, instance);
    const Address address = abstractAddress(instanceText);
    int rc;
    do {
      rc = ::connect(connection, reinterpret_cast<const sockaddr*>(&address.address), address.length);
    } while (rc == -1 && errno == EINTR);
    ucred server = {};
    int claim = -1;
    if (rc == 0 && peerOfThisUser(connection, &server)) {
      // The server's process tells this instance from an earlier one of the
      // same name, whose claims may still be held.
      claim = newSocket(0);
      if (claim >= 0 && !bindTo(claim, instanceText + "~" + std::to_string(server.pid))) {
        close(claim);
        claim = -1;
      }
    }
    if (claim >= 0 && askForCredentials(connection) && sendRecord(connection, &kHello, 1) == 1 &&
        fcntl(connection, F_SETFL, fcntl(connection, F_GETFL) & ~O_NONBLOCK) == 0) {
      return std::unique_ptr<MessagePipe>(new MessagePipe(-1, connection, claim, 0, false));
    }
    if (claim >= 0) close(claim);
    close(connection);
  }
  return nullptr;
}

MessagePipe::~MessagePipe() {
  outgoing_.reset();
  incoming_.reset();
  if (overflowMemory_ >= 0) close(overflowMemory_);
  if (connection_ >= 0) close(connection_);
  if (claim_ >= 0) close(claim_);
  if (listener_ >= 0) close(listener_);
}

bool MessagePipe::takeClient(bool wait) {
  if (connection_ >= 0) return true;
  if (listener_ < 0) return false;
  while (pollOne(listener_, POLLIN, wait ? -1 : 0) & POLLIN) {
    int connection;
    do {
      connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    } while (connection == -1 && errno == EINTR);
    if (connection < 0) {
      if (!wait) return false;
      continue;
    }
    ucred client = {};
    // Dead and foreign clients are dropped; the next pending one is tried.
    if (peerOfThisUser(connection, &client) && saidHello(connection, wait ? -1 : kHelloLimitMilliseconds) &&
        greet(connection)) {
      shutdown(listener_, SHUT_RD);
      // A client that slipped in before the shutdown gets its end closed
      // rather than waiting for a server that will never take it.
      while (pollOne(listener_, POLLIN, 0) & POLLIN) {
        const int late = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (late < 0) break;
        close(late);
      }
      return true;
    }
    close(connection);
  }
  return false;
}

bool MessagePipe::greet(int connection) {
  // The client gets the overflow only when this end has it too: a record
  // one end puts there must reach the other.
  const int memory = PipeOverflow::makeMemory(PipeOverflow::capacityFor(bufferSize_));
  const int passed = memory >= 0 && setUpOverflow(memory, true) ? memory : -1;
  unsigned char size[kSizeRecordLength];
  for (size_t i = 0; i < kSizeRecordLength; ++i) size[i] = static_cast<unsigned char>(uint64_t{bufferSize_} >> (8 * i));
  if (sendWithDescriptor(connection, size, sizeof size, passed) != static_cast<ssize_t>(sizeof size) ||
      !askForCredentials(connection)) {
    outgoing_.reset();
    incoming_.reset();
    if (passed >= 0) close(passed);
    overflowMemory_ = -1;
    return false;
  }
  connection_ = connection;
  raiseSendBuffer();
  return true;
}

bool MessagePipe::setUpOverflow(int memory, bool server) {
  const size_t capacity = PipeOverflow::capacityFor(bufferSize_);
  const auto toClient = PipeOverflow::kToClient;
  const auto toServer = PipeOverflow::kToServer;
  auto outgoing = PipeOverflow::open(memory, capacity, server ? toClient : toServer);
  auto incoming = PipeOverflow::open(memory, capacity, server ? toServer : toClient);
  if (!outgoing || !incoming) {
    close(memory);
    return false;
  }
  overflowMemory_ = memory;
  outgoing_ = std::move(outgoing);
  incoming_ = std::move(incoming);
  return true;
}

void MessagePipe::raiseSendBuffer() {
  // The kernel caps what it is asked for at its limit (and doubles it for
  // its own bookkeeping); a buffer already larger is left as it is.
  int current = 0;
  socklen_t length = sizeof current;
  const int wanted = static_cast<int>(std::min<size_t>(bufferSize_, INT_MAX / 2));
  if (getsockopt(connection_, SOL_SOCKET, SO_SNDBUF, &current, &length) == 0 && current / 2 < wanted) {
    setsockopt(connection_, SOL_SOCKET, SO_SNDBUF, &wanted, sizeof wanted);
  }
}

MessagePipe::Learned MessagePipe::learnBufferSize() {
  if (bufferKnown_.load(std::memory_order_acquire)) return Learned::kYes;
  const std::lock_guard<std::mutex> hold(firstRecord_);
  if (bufferKnown_.load(std::memory_order_relaxed)) return Learned::kYes;
  unsigned char size[kSizeRecordLength];
  int memory = -1;
  ssize_t length = 0;
  const Received received =
      receiveRecord(reinterpret_cast<char*>(size), sizeof size, MSG_DONTWAIT, &length, &memory, 1);
  if (received == Received::kNothing) return Learned::kNotYet;
  if (received != Received::kRecord || length != static_cast<ssize_t>(sizeof size)) {
    if (memory >= 0) close(memory);
    // Anything but the size record is a broken stream: no later read can
    // be trusted.
    shutdown(connection_, SHUT_RDWR);
    return Learned::kBroken;
  }
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | size[i];
  bufferSize_ = static_cast<size_t>(std::min<uint64_t>(value, INT_MAX));
  // The server may put records in the overflow: one this end cannot read
  // breaks the stream.
  if (memory >= 0 && !setUpOverflow(memory, false)) {
    shutdown(connection_, SHUT_RDWR);
    return Learned::kBroken;
  }
  raiseSendBuffer();
  bufferKnown_.store(true, std::memory_order_release);
  return Learned::kYes;
}

bool MessagePipe::write(const void* data, size_t length) {
  if (connection_ < 0) return false;
  // A client learns the buffer and its overflow as soon as the server has
  // sent them; until then what it writes goes to the socket alone.
  const Learned learned = learnBufferSize();
  if (learned == Learned::kBroken) return false;
  PipeOverflow* outgoing = learned == Learned::kYes ? outgoing_.get() : nullptr;
  const char* next = static_cast<const char*>(data);
  for (;;) {
    const size_t piece = std::min(length, kRecordLength);
    if (!writeRecord(outgoing, next, piece)) return false;
    if (piece < kRecordLength) return true;
    next += piece;
    length -= piece;
  }
}

bool MessagePipe::writeRecord(PipeOverflow* outgoing, const char* data, size_t length) {
  long pause = kFirstPauseNanoseconds;
  for (;;) {
    // While the overflow holds records, later ones go there too, so that
    // the reader, which empties the socket first, takes them in order.
    const bool spilling = outgoing && !outgoing->empty();
    if (!spilling) {
      const ssize_t sent = sendRecord(connection_, data, length, MSG_DONTWAIT);
      if (sent == static_cast<ssize_t>(length)) return true;
      if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    }
    if (outgoing && outgoing->append(data, length)) {
      wakeReader();
      return true;
    }
    if (!spilling) {
      // The socket says when the reader has made room in it.
      if (pollOne(connection_, POLLOUT | POLLRDHUP, -1) & kGone) return false;
      continue;
    }
    // The overflow gets room as the reader takes records from it, which
    // nobody announces.
    if (goneWithin(connection_, pause)) return false;
    pause = std::min(pause * 2, kLongestPauseNanoseconds);
  }
}

// The reader looks at the overflow before each look at the socket, and
// waits on the socket alone. A record added to the overflow while records
// wait in the socket is seen once the reader takes the next of those; but
// if the reader has emptied the socket (the kernel may count the last
// record it took as unread until it lets go of it), the reader may be
// asleep on it, and nothing more comes to the socket while the overflow
// holds records: a wake-up does. Either the count still shows a record the
// reader takes later, after which it sees the overflow's record, or the
// wake-up goes. (The overflow publishes a record with a sequentially
// consistent store, a full barrier before the count is read here; the
// kernel lets go of a record with a locked instruction, one before the
// reader's next look at the overflow.)
void MessagePipe::wakeReader() {
  int unread = 0;
  if (ioctl(connection_, SIOCOUTQ, &unread) == 0 && unread > kTakenNotLetGo) return;
  // A record with a descriptor and no bytes, which no message has. A
  // socket too small to take it now gets room as soon as the reader lets go
  // of what it took.
  while (sendWithDescriptor(connection_, nullptr, 0, overflowMemory_) < 0) {
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || (pollOne(connection_, POLLOUT | POLLRDHUP, -1) & kGone)) return;
  }
}

bool MessagePipe::finishMessage(size_t length) {
  if (connection_ < 0) return false;
  if (learnBufferSize() != Learned::kYes || length <= bufferSize_) return true;
  return awaitReader();
}

// The kernel counts the bytes sent on a Unix socket until the reader has
// taken them, but tells no one when the count reaches zero: it is polled,
// with the overflow, with pauses that grow from a few microseconds, and a
// hang-up ends the wait at once.
bool MessagePipe::awaitReader() {
  long pause = kFirstPauseNanoseconds;
  for (;;) {
    // Looked at before the counts: once the peer has gone, nothing is read
    // any more, so what they show after that is final.
    const bool gone = hungUp();
    int unread = 0;
    if (ioctl(connection_, SIOCOUTQ, &unread) != 0) return false;
    if (unread == 0 && (!outgoing_ || outgoing_->empty())) {
      // Still there after its records were all taken: it read them. A peer
      // that leaves with records unread has the kernel discard them, which
      // also counts them as taken: that is told apart by its error.
      return !hungUp() || !peerLeftUnread();
    }
    if (gone) return false;
    if (!goneWithin(connection_, pause)) pause = std::min(pause * 2, kLongestPauseNanoseconds);
  }
}

bool MessagePipe::peerLeftUnread() {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(connection_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == ECONNRESET) {
    peerLeftUnread_.store(true);
  }
  // Otherwise a receive may have taken the error; the peer has gone, so
  // one under way returns at once.
  while (receiving_.load() != 0) sched_yield();
  return peerLeftUnread_.load();
}

MessagePipe::Received MessagePipe::receiveRecord(char* buffer, size_t capacity, int flags, ssize_t* length,
                                                 int* passed, size_t passedCapacity) {
  iovec data = {buffer, capacity};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int))];
  msghdr record = {};
  record.msg_iov = &data;
  record.msg_iovlen = 1;
  ssize_t received;
  receiving_.fetch_add(1);
  for (;;) {
    record.msg_control = control;
    record.msg_controllen = sizeof control;
    received = recvmsg(connection_, &record, flags | MSG_TRUNC | MSG_CMSG_CLOEXEC);
    if (received >= 0) break;
    // Reported once, ahead of whatever the peer sent before it went.
    if (errno == ECONNRESET) {
      peerLeftUnread_.store(true);
    } else if (errno != EINTR) {
      break;
    }
  }
  const int error = errno;
  receiving_.fetch_sub(1);
  if (received < 0) return error == EAGAIN || error == EWOULDBLOCK ? Received::kNothing : Received::kFailed;
  bool credentials = false;
  bool descriptors = false;
  size_t taken = 0;
  for (cmsghdr* part = CMSG_FIRSTHDR(&record); part; part = CMSG_NXTHDR(&record, part)) {
    if (part->cmsg_level != SOL_SOCKET) continue;
    if (part->cmsg_type == SCM_CREDENTIALS) credentials = true;
    if (part->cmsg_type != SCM_RIGHTS) continue;
    descriptors = true;
    // Descriptors nobody asked for are closed, not kept.
    const size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int descriptor;
      std::memcpy(&descriptor, CMSG_DATA(part) + i * sizeof(int), sizeof descriptor);
      if (taken < passedCapacity) {
        passed[taken++] = descriptor;
      } else {
        close(descriptor);
      }
    }
  }
  // A descriptor this process had no room for is lost, and the kernel cuts
  // the control data: a first record without the memory it offered would
  // leave what the peer puts there out of reach.
  if (passed && (record.msg_flags & MSG_CTRUNC)) return Received::kFailed;
  // Only the end of the stream comes without credentials.
  if (received == 0 && !credentials) return Received::kEnded;
  if (descriptors && !passed) return Received::kWakeUp;
  *length = received;
  return Received::kRecord;
}

ssize_t MessagePipe::nextRecord(char* buffer, size_t capacity, const Deadline& deadline) {
  for (;;) {
    const Learned learned = learnBufferSize();
    if (learned == Learned::kBroken) return -1;
    // A client has no overflow before it has the server's first record,
    // which another thread may be taking now.
    PipeOverflow* incoming = learned == Learned::kYes ? incoming_.get() : nullptr;
    // Seen before the socket is read: records in the socket came before
    // any in the overflow then (and see wakeReader).
    const bool spilled = incoming && incoming->hasRecord();
    // Without a limit the wait is in the receive itself, the quickest way
    // to be woken by a record; a wake-up comes when the overflow gets one.
    const bool wait = !spilled && deadline.infinite();
    ssize_t length = 0;
    // Until the first record is taken, learnBufferSize alone reads.
    switch (learned == Learned::kYes ? receiveRecord(buffer, capacity, wait ? 0 : MSG_DONTWAIT, &length)
                                     : Received::kNothing) {
      case Received::kRecord:
        return length;
      case Received::kWakeUp:
        continue;
      case Received::kFailed:
        return -1;
      case Received::kEnded:
        // The socket is empty for good, and the overflow's records come
        // after it.
        return incoming && incoming->hasRecord() ? incoming->take(buffer, capacity) : -1;
      case Received::kNothing:
        if (spilled) return incoming->take(buffer, capacity);
        break;
    }
    pollfd ready = {connection_, POLLIN, 0};
    if (pollUntil(&ready, 1, deadline) <= 0) return -1;
  }
}

char* MessagePipe::read(size_t length, int milliseconds) {
  if (connection_ < 0) return nullptr;
  const Deadline first(milliseconds);
  const Deadline rest(-1);
  // The buffer grows with what arrives, so a length announced by the peer
  // never sizes an allocation on its own.
  size_t capacity = std::min(length, kRecordLength);
  char* buffer = static_cast<char*>(std::malloc(capacity + 1));
  size_t received = 0;
  bool whole = false;
  while (buffer) {
    const size_t ask = std::min(length - received, kRecordLength);
    if (capacity - received < ask) {
      capacity = std::min(length, std::max(capacity * 2, received + ask));
      char* grown = static_cast<char*>(std::realloc(buffer, capacity + 1));
      if (!grown) break;
      buffer = grown;
    }
    // A record's full length is reported, so one longer than asked for is
    // seen and refused instead of silently cut.
    const ssize_t record = nextRecord(buffer + received, ask, received == 0 ? first : rest);
    if (record < 0 || static_cast<size_t>(record) > ask) break;
    received += static_cast<size_t>(record);
    if (static_cast<size_t>(record) < kRecordLength) {
      whole = received == length;
      break;
    }
  }
  if (whole) {
    buffer[length] = '\0';
    return buffer;
  }
  std::free(buffer);
  return nullptr;
}

bool MessagePipe::hungUp() const {
  return connection_ >= 0 && (pollOne(connection_, POLLRDHUP, 0) & kGone) != 0;
}

}  // namespace zv::platform
