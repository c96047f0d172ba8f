#include "memory_channel.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "boundary.h"
#include "zv_message.h"

namespace platform = zv::platform;
using platform::WaitResult;

namespace {

// Names are composed in 272 bytes with their NUL; the pipe's, with its
// 9-byte prefix, is the longest.
constexpr size_t kLongestName = 272 - 1 - 9;

constexpr size_t kHeaderLength = 16;

// Each part of a message is written with a 32-bit count.
constexpr uint64_t kLongestPart = UINT32_MAX;

// A killed peer is seen through its pipe between slices of a wait.
constexpr int kHangUpCheckMilliseconds = 10;

void storeLittleEndian(uint64_t value, unsigned char* bytes) {
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t loadLittleEndian(const char* bytes) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

struct FreeDeleter {
  void operator()(char* buffer) const { std::free(buffer); }
};
using Buffer = std::unique_ptr<char, FreeDeleter>;

}  // namespace

ZvMemoryChannel::ZvMemoryChannel(const char* name, int bufferSize, bool server) : server_(server) {
  // A longer name would not fit the names of its objects: none is made and
  // the channel stays closed.
  if (std::strlen(name) > kLongestName) return;
  if (server)
    setUpServer(name, bufferSize);
  else
    setUpClient(name);
}

void ZvMemoryChannel::setUpServer(const char* name, int bufferSize) {
  const std::string base = name;
  slave_ = platform::NamedEvent::create((base + "_slv").c_str());
  master_ = platform::NamedEvent::create((base + "_mst").c_str());
  // A header held up until read would never be read: the peer is signalled
  // only after it, so the buffer holds at least a header.
  pipe_ = platform::MessagePipe::listen(name, std::max<size_t>(bufferSize > 0 ? bufferSize : 0, kHeaderLength));
}

void ZvMemoryChannel::setUpClient(const char* name) {
  const std::string base = name;
  slave_ = platform::NamedEvent::open((base + "_slv").c_str());
  master_ = platform::NamedEvent::open((base + "_mst").c_str());
  pipe_ = platform::MessagePipe::connect(name);
  if (pipe_) {
    connected_ = true;
    if (master_) master_->signal();
  }
}

ZvMemoryChannel::~ZvMemoryChannel() {
  pipe_.reset();
  master_.reset();
  slave_.reset();
}

WaitResult ZvMemoryChannel::awaitSignal(platform::NamedEvent* event, int milliseconds) {
  if (milliseconds == 0) return event->wait(0);
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    int slice = kHangUpCheckMilliseconds;
    if (milliseconds > 0) {
      const auto spent =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      slice = static_cast<int>(std::min<long long>(slice, std::max<long long>(milliseconds - spent, 0)));
    }
    const WaitResult result = event->wait(slice);
    if (result != WaitResult::kTimeout) return result;
    if (slice < kHangUpCheckMilliseconds || (pipe_ && pipe_->hungUp())) return WaitResult::kTimeout;
  }
}

bool ZvMemoryChannel::isOpen() { return master_ && slave_ && connected_ && pipe_; }

bool ZvMemoryChannel::accept(int milliseconds) {
  if (!server_) return true;
  if (milliseconds == -1) {
    if (pipe_ && pipe_->takeClient(true)) connected_ = true;
    // The client's connect signal; waited for even when no client came, so
    // without events this returns at once and otherwise not before a client.
    // Without limit it ends unsignalled only when the client has gone.
    if (master_ && awaitSignal(master_.get(), -1) != WaitResult::kSignaled) connected_ = false;
    return connected_;
  }
  const int step = milliseconds / 5 > 0 ? milliseconds / 5 : 1;
  for (int budget = milliseconds; budget > 0; budget -= step) {
    if (pipe_ && pipe_->takeClient(false)) {
      connected_ = master_ && awaitSignal(master_.get(), milliseconds) == WaitResult::kSignaled;
      return connected_;
    }
    platform::sleepMilliseconds(step);
  }
  return false;
}

bool ZvMemoryChannel::send(sys::ipc::IMessage* message) {
  if (!isOpen()) return false;
  const char* type = message->getType();
  const uint64_t typeLength = std::strlen(type);
  const uint64_t dataLength = message->getSize();
  // The peer would read a header its parts do not match.
  if (typeLength > kLongestPart || dataLength > kLongestPart) return false;
  unsigned char header[kHeaderLength];
  storeLittleEndian(typeLength, header);
  storeLittleEndian(dataLength, header + 8);
  const bool headerSent = pipe_->write(header, kHeaderLength);
  (server_ ? slave_ : master_)->signal();
  const bool typeSent = pipe_->write(type, typeLength);
  const bool dataSent = pipe_->write(message->getData(), dataLength);
  // The buffer holds back the message as a whole, not each of its parts.
  return headerSent && typeSent && dataSent && pipe_->finishMessage(kHeaderLength + typeLength + dataLength);
}

sys::ipc::IMessage* ZvMemoryChannel::receive(int milliseconds) {
  if (!isOpen()) return nullptr;
  // A message already in the pipe is taken at once, whatever became of its
  // signal; otherwise the wait is for the pipe, which also ends when the
  // peer has gone.
  const Buffer header(pipe_->read(kHeaderLength, milliseconds));
  if (!header) return nullptr;
  // The signal the sender set for this message; it may come only after the
  // header was taken, and then stays set, which no later receive needs.
  static_cast<void>((server_ ? master_ : slave_)->wait(0));
  const uint64_t typeLength = loadLittleEndian(header.get());
  const uint64_t dataLength = loadLittleEndian(header.get() + 8);
  // The lengths come from another process: more than one write can carry
  // is a broken or hostile peer.
  if (typeLength > kLongestPart || dataLength > kLongestPart) return nullptr;
  const Buffer type(pipe_->read(typeLength));
  if (!type) return nullptr;
  Buffer data(pipe_->read(dataLength));
  if (!data) return nullptr;
  // A message that memory does not allow is dropped like a failed read's
  // bytes; the data stays this frame's until the message has it.
  return zv::failsQuietly(
      [&]() -> sys::ipc::IMessage* {
        auto* message = new ZvMessage(data.get(), dataLength, type.get());
        data.release();
        return message;
      },
      nullptr);
}

sys::ipc::IChannel* zvNewChannel(const char* name, int bufferSize, bool server) {
  return zv::failsQuietly([&]() -> sys::ipc::IChannel* { return new ZvMemoryChannel(name, bufferSize, server); },
                          nullptr);
}
