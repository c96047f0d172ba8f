#include "platform/pipe_overflow.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>

#include "platform/message_pipe.h"

namespace zv::platform {

struct PipeOverflow::Counts {
  std::atomic<uint64_t> written;
  std::atomic<uint64_t> read;
};

namespace {

constexpr size_t kControlLength = 4096;
constexpr size_t kCountsStride = 64;
constexpr size_t kLengthPrefix = 4;
constexpr unsigned kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

static_assert(sizeof(std::atomic<uint64_t>) == 8 && std::atomic<uint64_t>::is_always_lock_free,
              "the counts are shared between processes");

off_t ringOffset(size_t capacity, PipeOverflow::Direction direction) {
  return static_cast<off_t>(kControlLength + capacity * direction);
}

off_t memoryLength(size_t capacity) { return static_cast<off_t>(kControlLength + 2 * capacity); }

}  // namespace

size_t PipeOverflow::capacityFor(size_t bufferSize) {
  // A message is a header, a type and a data part, each of one record more
  // than its whole records: three plus one per record length in all.
  return bufferSize + kLengthPrefix * (bufferSize / MessagePipe::kRecordLength + 4);
}

int PipeOverflow::makeMemory(size_t capacity) {
  if (capacity > (SIZE_MAX - kControlLength) / 4) return -1;
  const int memory = memfd_create("zv.pipe", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (memory < 0) return -1;
  // The rings' pages come as records need them, as a pipe's buffer fills;
  // the control page is reserved now, so the counts can never fault.
  int rc = -1;
  if (ftruncate(memory, memoryLength(capacity)) == 0) {
    do {
      rc = posix_fallocate(memory, 0, kControlLength);
    } while (rc == EINTR);
  }
  // Sealed, so neither end can shrink the memory under the other's mapping.
  if (rc != 0 || fcntl(memory, F_ADD_SEALS, kSeals) != 0) {
    close(memory);
    return -1;
  }
  return memory;
}

std::unique_ptr<PipeOverflow> PipeOverflow::open(int memory, size_t capacity, Direction direction) {
  struct stat status;
  if (capacity > (SIZE_MAX - kControlLength) / 4 || fstat(memory, &status) != 0 ||
      status.st_size != memoryLength(capacity) || (fcntl(memory, F_GET_SEALS) & F_SEAL_SHRINK) == 0) {
    return nullptr;
  }
  void* control = mmap(nullptr, kControlLength, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
  if (control == MAP_FAILED) return nullptr;
  auto* counts = reinterpret_cast<Counts*>(static_cast<char*>(control) + kCountsStride * direction);
  std::unique_ptr<PipeOverflow> overflow(
      new (std::nothrow) PipeOverflow(memory, capacity, ringOffset(capacity, direction), control, counts));
  if (!overflow) munmap(control, kControlLength);
  return overflow;
}

PipeOverflow::~PipeOverflow() { munmap(control_, kControlLength); }

bool PipeOverflow::empty() const {
  return counts_->read.load(std::memory_order_acquire) == counts_->written.load(std::memory_order_relaxed);
}

bool PipeOverflow::hasRecord() const {
  return counts_->written.load(std::memory_order_seq_cst) != counts_->read.load(std::memory_order_relaxed);
}

namespace {

// Moves `length` bytes between `data` and the ring from `position` on with
// pread or pwrite, in two pieces where the ring wraps.
template <class Byte, class Transfer>
bool transfer(Transfer move, int memory, off_t ring, size_t capacity, unsigned long long position, Byte* data,
              size_t length) {
  while (length > 0) {
    const size_t offset = position % capacity;
    const size_t piece = std::min(length, capacity - offset);
    const ssize_t moved = move(memory, data, piece, ring + static_cast<off_t>(offset));
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) return false;
    position += static_cast<size_t>(moved);
    data += moved;
    length -= static_cast<size_t>(moved);
  }
  return true;
}

}  // namespace

bool PipeOverflow::put(unsigned long long position, const void* data, size_t length) {
  return transfer(pwrite, memory_, ring_, capacity_, position, static_cast<const char*>(data), length);
}

bool PipeOverflow::get(unsigned long long position, void* data, size_t length) {
  return transfer(pread, memory_, ring_, capacity_, position, static_cast<char*>(data), length);
}

bool PipeOverflow::append(const void* data, size_t length) {
  const uint64_t written = counts_->written.load(std::memory_order_relaxed);
  const uint64_t read = counts_->read.load(std::memory_order_acquire);
  if (length > UINT32_MAX || kLengthPrefix + length > capacity_ - (written - read)) return false;
  unsigned char prefix[kLengthPrefix];
  for (size_t i = 0; i < kLengthPrefix; ++i) prefix[i] = static_cast<unsigned char>(length >> (8 * i));
  if (!put(written, prefix, kLengthPrefix) || !put(written + kLengthPrefix, data, length)) return false;
  // Sequentially consistent: the pipe's writer looks at the socket next and
  // relies on the record being seen by then (MessagePipe::wakeReader).
  counts_->written.store(written + kLengthPrefix + length, std::memory_order_seq_cst);
  return true;
}

ssize_t PipeOverflow::take(void* buffer, size_t capacity) {
  const uint64_t read = counts_->read.load(std::memory_order_relaxed);
  const uint64_t waiting = counts_->written.load(std::memory_order_acquire) - read;
  // The counts and lengths come from the other process: nothing is read
  // that they place outside what was written.
  unsigned char prefix[kLengthPrefix];
  if (waiting < kLengthPrefix || waiting > capacity_ || !get(read, prefix, kLengthPrefix)) return -1;
  uint64_t length = 0;
  for (size_t i = kLengthPrefix; i-- > 0;) length = (length << 8) | prefix[i];
  if (length > waiting - kLengthPrefix || (length <= capacity && !get(read + kLengthPrefix, buffer, length))) return -1;
  counts_->read.store(read + kLengthPrefix + length, std::memory_order_release);
  return static_cast<ssize_t>(length);
}

}  // namespace zv::platform
