// The messages a channel receives.
#pragma once

#include <cstddef>
#include <string>

#include <zvSystem/channel.h>

class ZvMessage final : public virtual sys::ipc::IMessage {
 public:
  // Takes `data`, a buffer from malloc of `size` + 1 bytes, and writes the
  // NUL after the payload.
  ZvMessage(char* data, size_t size, const char* type);
  ~ZvMessage() override;
  ZvMessage(const ZvMessage&) = delete;
  ZvMessage& operator=(const ZvMessage&) = delete;

  const char* getType() override { return type_.c_str(); }
  const char* getData() override { return data_; }
  size_t getSize() override { return size_; }

 private:
  size_t size_;
  char* data_;
  std::string type_;
};
