// The part of a message pipe's buffer that the kernel's socket does not
// hold: per direction, a queue of records in memory that both ends share
// (a sealed memfd, passed to the client with the pipe's first record).
//
// The writer puts a record here only while the socket is full or this
// queue is not empty, so every record in the socket at a moment when the
// queue holds something was written before the queue's first record: the
// reader takes from the socket first, and from the queue once the socket is
// empty, having seen the queue non-empty before it looked at the socket.
// How a reader asleep on an empty socket learns of the queue is the pipe's
// affair (message_pipe.cpp).
//
// Layout of the memory: a control page holding, per direction, the bytes
// ever written and ever read; then each direction's ring of `capacity`
// bytes, holding records as a 4-byte little-endian length and the bytes.
// The writer alone advances the written count, the reader alone the read
// count, so the two ends need no lock.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>

namespace zv::platform {

class PipeOverflow {
 public:
  enum Direction { kToClient = 0, kToServer = 1 };

  // Ring bytes that hold any set of messages of at most `bufferSize` bytes
  // together, with their records' lengths.
  static size_t capacityFor(size_t bufferSize);
  // New memory for both directions of a pipe, `capacity` bytes each: its
  // descriptor, or -1.
  static int makeMemory(size_t capacity);
  // One direction of `memory`, which it borrows. Null when the memory is
  // not what makeMemory makes for `capacity`, or cannot be mapped.
  static std::unique_ptr<PipeOverflow> open(int memory, size_t capacity, Direction direction);
  ~PipeOverflow();
  PipeOverflow(const PipeOverflow&) = delete;
  PipeOverflow& operator=(const PipeOverflow&) = delete;

  // Writer: no record is waiting, every one has been read.
  bool empty() const;
  // Writer: adds one record; false, adding nothing, when there is no room
  // for it.
  bool append(const void* data, size_t length);

  // Reader: a record is waiting.
  bool hasRecord() const;
  // Reader: takes the next record into `buffer`: its full length (one
  // longer than `capacity` is taken whole and not copied), or -1 when what
  // is waiting is not a well-formed record.
  ssize_t take(void* buffer, size_t capacity);

 private:
  struct Counts;
  PipeOverflow(int memory, size_t capacity, off_t ring, void* control, Counts* counts)
      : memory_(memory), capacity_(capacity), ring_(ring), control_(control), counts_(counts) {}

  bool put(unsigned long long position, const void* data, size_t length);
  bool get(unsigned long long position, void* data, size_t length);

  const int memory_;
  const size_t capacity_;
  // Offset of this direction's ring in the memory.
  const off_t ring_;
  void* const control_;
  Counts* const counts_;
};

}  // namespace zv::platform
