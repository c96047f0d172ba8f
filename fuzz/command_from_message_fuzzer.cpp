// Command messages from another process: any payload gives a command or
// null, and nothing past the payload's size is read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include <zvParser/message.h>

namespace {

class Payload : public sys::ipc::IMessage {
 public:
  Payload(const char* data, size_t size) : data_(data), size_(size) {}
  const char* getType() override { return "ICommand"; }
  const char* getData() override { return data_; }
  size_t getSize() override { return size_; }

 private:
  const char* data_;
  size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly `size` bytes, so that AddressSanitizer sees any read
  // past the payload.
  std::unique_ptr<char[]> exact(new char[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(exact.get(), data, size);
  Payload message(exact.get(), size);
  std::unique_ptr<ICommand> command(commandFromMessage(&message));
  if (command) std::unique_ptr<sys::ipc::IMessage> again(commandToMessage(command.get()));
  return 0;
}
