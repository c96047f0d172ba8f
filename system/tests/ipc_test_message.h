// A message of the test's own making, as a host program sends them.
#pragma once

#include <string>

#include <zvSystem/channel.h>

namespace zvtest {

class TestMessage final : public virtual sys::ipc::IMessage {
 public:
  TestMessage(std::string type, std::string data) : type_(std::move(type)), data_(std::move(data)) {}
  const char* getType() override { return type_.c_str(); }
  const char* getData() override { return data_.data(); }
  size_t getSize() override { return data_.size(); }

 private:
  std::string type_;
  std::string data_;
};

}  // namespace zvtest
