// Command messages: the record as payload, type matching, payloads that do
// not hold a record, and a command crossing a real channel to another
// process and back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include <zvParser/message.h>
#include <zvParser/packing.h>
#include <zvParser/zvParser.h>
#include <zvSystem/channel.h>
#include <zvSystem/process.h>

#include "binary_test_support.h"

namespace {

using CommandPtr = std::unique_ptr<ICommand>;
using zvtest::runGo;
using MessagePtr = std::unique_ptr<sys::ipc::IMessage>;

std::string record(const ICommand* command) {
  std::ostringstream out;
  packCommand(&out, command);
  return out.str();
}

// A message of any type over bytes the test keeps.
class RawMessage : public sys::ipc::IMessage {
 public:
  RawMessage(const char* type, const char* data, size_t size) : type_(type), data_(data), size_(size) {}
  const char* getType() override { return type_; }
  const char* getData() override { return data_; }
  size_t getSize() override { return size_; }

 private:
  const char* type_;
  const char* data_;
  size_t size_;
};

TEST(CommandMessage, CarriesTheRecordAndANul) {
  CommandPtr command = runGo();
  MessagePtr message(commandToMessage(command.get()));
  ASSERT_NE(message, nullptr);
  EXPECT_STREQ(message->getType(), "ICommand");
  ASSERT_EQ(message->getSize(), 76u);
  EXPECT_EQ(std::string(message->getData(), 76), record(command.get()));
  EXPECT_EQ(message->getData()[76], '\0');

  CommandPtr back(commandFromMessage(message.get()));
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->getSubkind(), "run");
  EXPECT_STREQ(back->getValue(), "go");
  ASSERT_EQ(back->getPropertyCount(), 1u);
  EXPECT_EQ(*static_cast<const int32_t*>(back->getProperty(0)->getValue(0)), 42);
  EXPECT_EQ(back->getCommandCount(), 0u);
  EXPECT_EQ(message->getSize(), 76u) << "the message is left as it was";
  EXPECT_EQ(commandToMessage(nullptr), nullptr);
}

TEST(CommandMessage, TypeIsMatchedIgnoringCase) {
  const std::string bytes = record(runGo().get());
  struct {
    const char* type;
    bool accepted;
  } cases[] = {{"ICommand", true}, {"icommand", true}, {"ICOMMAND", true}, {"iCoMmAnD", true},
               {"ICommands", false}, {"IProperty", false}, {"", false}, {nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type == nullptr ? "(null)" : c.type);
    RawMessage message(c.type, bytes.data(), bytes.size());
    CommandPtr command(commandFromMessage(&message));
    EXPECT_EQ(command != nullptr, c.accepted);
  }
  EXPECT_EQ(commandFromMessage(nullptr), nullptr);
}

TEST(CommandMessage, PayloadsWithoutARecord) {
  const std::string bytes = record(runGo().get());
  RawMessage empty("ICommand", "", 0);
  EXPECT_EQ(commandFromMessage(&empty), nullptr);
  RawMessage nullData("ICommand", nullptr, 76);
  EXPECT_EQ(commandFromMessage(&nullData), nullptr);
  RawMessage nullEmpty("ICommand", nullptr, 0);
  EXPECT_EQ(commandFromMessage(&nullEmpty), nullptr);

  // The size is the bound: the bytes past it are never read, even when they
  // would complete the record.
  RawMessage cut("ICommand", bytes.data(), 20);
  EXPECT_EQ(commandFromMessage(&cut), nullptr);
  RawMessage withoutValue("ICommand", bytes.data(), 73);
  CommandPtr partial(commandFromMessage(&withoutValue));
  ASSERT_NE(partial, nullptr);
  EXPECT_EQ(partial->getPropertyCount(), 0u);
}

TEST(CommandMessage, TwoRecordsGiveTheFirstOnly) {
  CommandPtr second(newCommand("second", nullptr));
  const std::string bytes = record(runGo().get()) + record(second.get());
  RawMessage message("ICommand", bytes.data(), bytes.size());
  CommandPtr command(commandFromMessage(&message));
  ASSERT_NE(command, nullptr);
  EXPECT_STREQ(command->getSubkind(), "run");
}

TEST(CommandMessage, CommandWithoutRecordFormGivesNoMessage) {
  CommandPtr root = zvtest::chain("deep", 1500);
  EXPECT_EQ(commandToMessage(root.get()), nullptr);
}

TEST(CommandMessage, CrossesAChannelToAnotherProcessAndBack) {
  const std::string name = "zvtest-cmdmsg-" + std::to_string(getpid());
  std::unique_ptr<sys::ipc::IChannel> server(zvNewChannel(name.c_str(), 4096, true));
  const std::string commandLine = std::string("message_peer ") + name;
  std::unique_ptr<IProcess> peer(zvCreateProcess(ZV_MESSAGE_PEER, commandLine.c_str()));
  ASSERT_TRUE(peer->start());
  ASSERT_TRUE(server->accept(10000));

  CommandPtr command = runGo();
  ICommand* child = newCommand("child", "c");
  const char* texts[] = {"a", nullptr, "bc"};
  child->addProperty(newStringSetProperty("texts", 3, texts));
  command->addCommand(child);
  MessagePtr request(commandToMessage(command.get()));
  ASSERT_TRUE(server->send(request.get()));

  MessagePtr reply(server->receive(10000));
  ASSERT_NE(reply, nullptr);
  CommandPtr back(commandFromMessage(reply.get()));
  ASSERT_NE(back, nullptr);
  ASSERT_TRUE(peer->wait(10000));
  EXPECT_EQ(peer->getStatus(), 5);

  ASSERT_EQ(back->getPropertyCount(), 2u);
  EXPECT_STREQ(static_cast<const char*>(back->findProperty("echoed", 0, true)->getValue(0)), "yes");
  // Apart from the added property, the command came back as it went.
  std::unique_ptr<IProperty> echoed(back->getProperty(1));
  ASSERT_TRUE(back->removeProperty(echoed.get()));
  EXPECT_EQ(zvtest::hex(record(back.get())), zvtest::hex(record(command.get())));
}

}  // namespace
