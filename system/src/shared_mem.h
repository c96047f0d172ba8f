// Shared memory blocks: the mapping, the mutex-guarded block, and the block
// with a signal per direction.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <zvSystem/shared_mem.h>
#include <zvSystem/sync.h>

#include "platform/named.h"

namespace sys {

// The mapping of size + 8 bytes: the length header, then the payload.
class ZvSharedMem {
 public:
  static constexpr size_t kHeaderSize = 8;

  ZvSharedMem(const char* name, size_t size, int mode) : name_(name), mode_(mode), size_(size) {}
  virtual ~ZvSharedMem() = default;
  ZvSharedMem(const ZvSharedMem&) = delete;
  ZvSharedMem& operator=(const ZvSharedMem&) = delete;

  // Creates the mapping or takes the existing one of the name, and maps
  // it. False when a mapping is held already, or when it cannot be made or
  // mapped; a mapping obtained but not mapped is kept.
  bool createMapping();
  // The same for an existing mapping only.
  bool openMapping();

 protected:
  bool writable() const { return (mode_ & kWritable) != 0; }
  bool nameFits() const;

  const std::string name_;
  const int mode_;
  const size_t size_;
  void* view_ = nullptr;
  std::unique_ptr<zv::platform::SharedSegment> mapping_;
  bool created_ = false;

 private:
  static constexpr int kWritable = 4;
  bool attachMapping(bool create);
};

}  // namespace sys

class ZvSyncSharedMem : public virtual sys::ZvSharedMem, public virtual sys::ipc::ISharedMem {
 public:
  ZvSyncSharedMem(const char* name, size_t size, int mode) : sys::ZvSharedMem(name, size, mode) {}
  ~ZvSyncSharedMem() override;

  size_t getSize() override { return size_; }
  const char* getName() override { return name_.c_str(); }
  int getMode() override { return mode_; }
  bool open() override;
  size_t getOverflow() override;
  bool create() override;
  size_t write(const void* source, size_t length, int milliseconds) override;
  size_t read(void* destination, size_t length, int milliseconds) override;
  void* getData() override;
  bool isOpen() override { return mapping_ && view_; }
  bool lock(int milliseconds) override;
  bool unlock() override;

 private:
  // Sets mutex_, or leaves it null.
  void attachMutex();

  ZvHandle mutex_ = nullptr;
};

class ZvSyncSharedChn final : public virtual ZvSyncSharedMem, public virtual sys::ipc::ISharedChn {
 public:
  ZvSyncSharedChn(const char* name, size_t size, int mode)
      : sys::ZvSharedMem(name, size, mode), ZvSyncSharedMem(name, size, mode) {}
  ~ZvSyncSharedChn() override;

  bool create() override;
  bool open() override;
  size_t write(const void* source, size_t length, int milliseconds) override;
  bool waitForData(int milliseconds) override;

 private:
  void attachEvents(bool create);

  // Set by the opener, waited on by the creator.
  std::unique_ptr<zv::platform::NamedEvent> master_;
  // Set by the creator, waited on by the opener.
  std::unique_ptr<zv::platform::NamedEvent> slave_;
};
