// The other end of a command channel: connects as client to the channel
// named by its first argument, takes one command message, adds the property
// "echoed" to the command and sends it back. Exit code 0 when all went well.
#include <memory>

#include <zvParser/message.h>
#include <zvParser/zvParser.h>
#include <zvSystem/channel.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::unique_ptr<sys::ipc::IChannel> channel(zvNewChannel(argv[1], 0, false));
  if (!channel->isOpen() || !channel->accept(-1)) return 3;
  std::unique_ptr<sys::ipc::IMessage> request(channel->receive(10000));
  if (!request) return 4;
  std::unique_ptr<ICommand> command(commandFromMessage(request.get()));
  if (!command) return 5;
  command->addProperty(newStringProperty("echoed", "yes"));
  std::unique_ptr<sys::ipc::IMessage> reply(commandToMessage(command.get()));
  return reply && channel->send(reply.get()) ? 0 : 6;
}
