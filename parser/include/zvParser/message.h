// Commands as channel messages: the payload is one command record
// (packing.h) and the type is "ICommand".
#pragma once

#include <cstddef>

#include <zvParser/command.h>
#include <zvParser/export.h>
#include <zvSystem/channel.h>

// A message holding its own copy of a command record, followed by a NUL that
// getSize does not count. Its type is always "ICommand".
class ZV_PARSER_EXPORT ZvCmdMessage : public virtual sys::ipc::IMessage {
 public:
  ZvCmdMessage(const char* data, size_t size);
  ~ZvCmdMessage() override;
  ZvCmdMessage(const ZvCmdMessage&) = delete;
  ZvCmdMessage& operator=(const ZvCmdMessage&) = delete;

  const char* getType() override;
  const char* getData() override;
  size_t getSize() override;

 private:
  size_t size_;
  char* data_;
};

extern "C" {

// A new message owned by the caller holding the command's record; null for a
// null command and for a command that has no record form (a property of an
// unknown kind, or a tree nested too deeply).
ZV_PARSER_EXPORT sys::ipc::IMessage* commandToMessage(const ICommand* command);

// The command of the first record of a message of type "ICommand" (matched
// ignoring case), owned by the caller; null for a null message, another type,
// a payload without a readable record, or null data with a nonzero size. The
// payload is never read past getSize bytes.
ZV_PARSER_EXPORT ICommand* commandFromMessage(const sys::ipc::IMessage* message);

}  // extern "C"
