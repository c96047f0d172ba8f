#include <zvParser/message.h>

#include <cstring>
#include <sstream>
#include <string>

#include <zvParser/packing.h>

#include "boundary.h"
#include "memory_stream.h"
#include "names.h"

namespace {

constexpr char kCommandType[] = "ICommand";

}  // namespace

ZvCmdMessage::ZvCmdMessage(const char* data, size_t size) : size_(size), data_(new char[size + 1]) {
  if (size > 0) std::memcpy(data_, data, size);
  data_[size] = '\0';
}

ZvCmdMessage::~ZvCmdMessage() { delete[] data_; }

const char* ZvCmdMessage::getType() { return kCommandType; }
const char* ZvCmdMessage::getData() { return data_; }
size_t ZvCmdMessage::getSize() { return size_; }

sys::ipc::IMessage* commandToMessage(const ICommand* command) {
  if (command == nullptr) return nullptr;
  return zv_parser::failsQuietly(
      [&]() -> sys::ipc::IMessage* {
        std::ostringstream record;
        if (!packCommand(&record, command)) return nullptr;
        const std::string bytes = record.str();
        return new ZvCmdMessage(bytes.data(), bytes.size());
      },
      nullptr);
}

ICommand* commandFromMessage(const sys::ipc::IMessage* message) {
  if (message == nullptr) return nullptr;
  // The getters only read; the interface does not mark them so.
  auto* readable = const_cast<sys::ipc::IMessage*>(message);
  const char* type = readable->getType();
  if (type == nullptr || zv_parser::compareNames(type, kCommandType, false) != 0) return nullptr;
  const char* data = readable->getData();
  const size_t size = readable->getSize();
  if (data == nullptr && size != 0) return nullptr;
  return zv_parser::failsQuietly(
      [&] {
        zv_parser::MemoryInput in(data, size);
        return unpackCommand(&in);
      },
      nullptr);
}
