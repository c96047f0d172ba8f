#include "platform/message_pipe.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/object_name.h"

namespace zv::platform {

namespace {

constexpr int kInstances = 2;

struct Address {
  sockaddr_un address = {};
  socklen_t length = 0;
};

// "#" never appears in an escaped name, so instance numbers cannot collide
// with another pipe's name.
Address instanceAddress(const char* name, int instance) {
  Address result;
  result.address.sun_family = AF_UNIX;
  // Byte 0 stays NUL: the abstract namespace.
  const std::string text =
      objectName("zv.pipe.", name, sizeof result.address.sun_path - 4) + "#" + std::to_string(instance);
  std::memcpy(result.address.sun_path + 1, text.data(), text.size());
  result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
  return result;
}

int newSocket(int flags) { return socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | flags, 0); }

bool peerIsThisUser(int connection) {
  ucred credentials = {};
  socklen_t length = sizeof credentials;
  return getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
         credentials.uid == geteuid();
}

bool clientWaiting(int listener, bool wait) {
  pollfd ready = {listener, POLLIN, 0};
  int rc;
  do {
    rc = poll(&ready, 1, wait ? -1 : 0);
  } while (rc == -1 && errno == EINTR);
  return rc == 1 && (ready.revents & POLLIN);
}

}  // namespace

std::unique_ptr<MessagePipe> MessagePipe::listen(const char* name) {
  for (int instance = 0; instance < kInstances; ++instance) {
    const int listener = newSocket(0);
    if (listener < 0) return nullptr;
    const Address address = instanceAddress(name, instance);
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0 &&
        ::listen(listener, 0) == 0) {
      return std::unique_ptr<MessagePipe>(new MessagePipe(listener, -1));
    }
    close(listener);
  }
  return nullptr;
}

std::unique_ptr<MessagePipe> MessagePipe::connect(const char* name) {
  for (int instance = 0; instance < kInstances; ++instance) {
    // Non-blocking, so an instance whose one place is taken answers at once.
    const int connection = newSocket(SOCK_NONBLOCK);
    if (connection < 0) return nullptr;
    const Address address = instanceAddress(name, instance);
    int rc;
    do {
      rc = ::connect(connection, reinterpret_cast<const sockaddr*>(&address.address), address.length);
    } while (rc == -1 && errno == EINTR);
    if (rc == 0 && peerIsThisUser(connection) &&
        fcntl(connection, F_SETFL, fcntl(connection, F_GETFL) & ~O_NONBLOCK) == 0) {
      return std::unique_ptr<MessagePipe>(new MessagePipe(-1, connection));
    }
    close(connection);
  }
  return nullptr;
}

MessagePipe::~MessagePipe() {
  if (connection_ >= 0) close(connection_);
  if (listener_ >= 0) close(listener_);
}

bool MessagePipe::takeClient(bool wait) {
  if (connection_ >= 0) return true;
  if (listener_ < 0) return false;
  while (clientWaiting(listener_, wait)) {
    int connection;
    do {
      connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    } while (connection == -1 && errno == EINTR);
    if (connection >= 0 && peerIsThisUser(connection)) {
      connection_ = connection;
      shutdown(listener_, SHUT_RD);
      // A client that slipped in before the shutdown gets its end closed
      // rather than waiting for a server that will never take it.
      while (clientWaiting(listener_, false)) {
        const int late = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (late < 0) break;
        close(late);
      }
      return true;
    }
    if (connection >= 0) close(connection);
    if (!wait) return false;
  }
  return false;
}

bool MessagePipe::write(const void* data, size_t length) {
  if (connection_ < 0) return false;
  const char* next = static_cast<const char*>(data);
  for (;;) {
    const size_t piece = std::min(length, kRecordLength);
    ssize_t sent;
    do {
      sent = send(connection_, next, piece, MSG_NOSIGNAL);
    } while (sent == -1 && errno == EINTR);
    if (sent < 0 || static_cast<size_t>(sent) != piece) return false;
    if (piece < kRecordLength) return true;
    next += piece;
    length -= piece;
  }
}

char* MessagePipe::read(size_t length) {
  if (connection_ < 0) return nullptr;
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
    ssize_t record;
    do {
      record = recv(connection_, buffer + received, ask, MSG_TRUNC);
    } while (record == -1 && errno == EINTR);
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

}  // namespace zv::platform
