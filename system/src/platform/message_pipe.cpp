#include "platform/message_pipe.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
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

// poll on one descriptor, retried after signals with the time left;
// -1 waits without limit. The events seen, or 0 on time-out.
short pollOne(int fd, short events, int milliseconds) {
  const Deadline deadline(milliseconds);
  for (;;) {
    pollfd ready = {fd, events, 0};
    timespec left = {};
    if (!deadline.infinite()) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      const long long nanoseconds = (deadline.when().tv_sec - now.tv_sec) * 1000000000LL +
                                    (deadline.when().tv_nsec - now.tv_nsec);
      if (nanoseconds > 0) left = {static_cast<time_t>(nanoseconds / 1000000000LL), nanoseconds % 1000000000LL};
    }
    const int rc = ppoll(&ready, 1, deadline.infinite() ? nullptr : &left, nullptr);
    if (rc == 1) return ready.revents;
    if (rc == 0) return 0;
    if (errno != EINTR) return POLLERR;
  }
}

constexpr short kGone = POLLHUP | POLLRDHUP | POLLERR;

ssize_t sendRecord(int fd, const void* data, size_t length, int flags = 0) {
  ssize_t sent;
  do {
    sent = send(fd, data, length, MSG_NOSIGNAL | flags);
  } while (sent == -1 && errno == EINTR);
  return sent;
}

ssize_t receiveRecord(int fd, void* buffer, size_t length, int flags) {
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
  if (receiveRecord(connection, &hello, 1, MSG_DONTWAIT | MSG_TRUNC) != 1 || hello != kHello) return false;
  // Its hello outlives a client that has died since.
  return (pollOne(connection, POLLRDHUP, 0) & kGone) == 0;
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
    if (claim >= 0 && sendRecord(connection, &kHello, 1) == 1 &&
        fcntl(connection, F_SETFL, fcntl(connection, F_GETFL) & ~O_NONBLOCK) == 0) {
      return std::unique_ptr<MessagePipe>(new MessagePipe(-1, connection, claim, 0, false));
    }
    if (claim >= 0) close(claim);
    close(connection);
  }
  return nullptr;
}

MessagePipe::~MessagePipe() {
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
    unsigned char size[kSizeRecordLength];
    for (size_t i = 0; i < kSizeRecordLength; ++i) size[i] = static_cast<unsigned char>(uint64_t{bufferSize_} >> (8 * i));
    // Dead and foreign clients are dropped; the next pending one is tried.
    if (peerOfThisUser(connection, &client) && saidHello(connection, wait ? -1 : kHelloLimitMilliseconds) &&
        sendRecord(connection, size, sizeof size) == static_cast<ssize_t>(sizeof size)) {
      connection_ = connection;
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

bool MessagePipe::learnBufferSize(bool wait) {
  if (bufferKnown_.load(std::memory_order_acquire)) return true;
  std::unique_lock<std::mutex> hold(firstRecord_, std::defer_lock);
  if (wait) {
    hold.lock();
  } else if (!hold.try_lock()) {
    return false;
  }
  if (bufferKnown_.load(std::memory_order_relaxed)) return true;
  unsigned char size[kSizeRecordLength];
  const ssize_t received = receiveRecord(connection_, size, sizeof size, MSG_TRUNC | (wait ? 0 : MSG_DONTWAIT));
  if (received != static_cast<ssize_t>(sizeof size)) {
    // Anything but the size record is a broken stream: no later read can
    // be trusted.
    if (received >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) shutdown(connection_, SHUT_RDWR);
    return false;
  }
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | size[i];
  bufferSize_ = static_cast<size_t>(std::min<uint64_t>(value, SIZE_MAX));
  bufferKnown_.store(true, std::memory_order_release);
  return true;
}

bool MessagePipe::write(const void* data, size_t length) {
  if (connection_ < 0) return false;
  const char* next = static_cast<const char*>(data);
  for (;;) {
    const size_t piece = std::min(length, kRecordLength);
    const ssize_t sent = sendRecord(connection_, next, piece);
    if (sent < 0 || static_cast<size_t>(sent) != piece) return false;
    if (piece < kRecordLength) break;
    next += piece;
    length -= piece;
  }
  return true;
}

bool MessagePipe::finishMessage(size_t length) {
  if (connection_ < 0) return false;
  if (!learnBufferSize(false) || length <= bufferSize_) return true;
  return awaitReader();
}

// The kernel counts the bytes sent on a Unix socket until the reader has
// taken them, but tells no one when the count reaches zero: it is polled,
// with pauses that grow from a few microseconds, and a hang-up ends the wait
// at once.
bool MessagePipe::awaitReader() {
  long pause = 20000;  // nanoseconds
  for (;;) {
    int unread = 0;
    if (ioctl(connection_, SIOCOUTQ, &unread) != 0) return false;
    if (unread == 0) return true;
    pollfd gone = {connection_, POLLRDHUP, 0};
    const timespec wait = {0, pause};
    const int rc = ppoll(&gone, 1, &wait, nullptr);
    if (rc == 1 && (gone.revents & kGone)) {
      // It may have read everything just before it went.
      return ioctl(connection_, SIOCOUTQ, &unread) == 0 && unread == 0;
    }
    pause = std::min(pause * 2, 1000000L);
  }
}

char* MessagePipe::read(size_t length) {
  if (connection_ < 0 || !learnBufferSize(true)) return nullptr;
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
    // MSG_TRUNC reports a record's full length, so one longer than asked
    // for is seen and refused instead of silently cut.
    const ssize_t record = receiveRecord(connection_, buffer + received, ask, MSG_TRUNC);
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
