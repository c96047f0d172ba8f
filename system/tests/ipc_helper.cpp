// The other process of the channel and shared-memory tests. The first
// argument names the role, the second the channel or block; the exit code
// tells the test what happened (0: as expected).
#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include <zvSystem/zvSystem.h>

#include "ipc_test_message.h"
#include "platform/message_pipe.h"
#include "platform/named.h"

namespace {

using sys::ipc::IChannel;
using sys::ipc::IMessage;
using zvtest::TestMessage;

void say(const char* line) {
  std::cout << line << std::endl;
}

// Blocks until the test closes this process's input.
void awaitEndOfInput() {
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
}

// Tells the test the connect signal is out and waits until the test has
// accepted: a send before that would merge its signal into the connect
// signal, which accept consumes.
void awaitAccept() {
  say("open");
  std::string go;
  std::getline(std::cin, go);
}

std::unique_ptr<IChannel> client(const std::string& name) {
  return std::unique_ptr<IChannel>(zvNewChannel(name.c_str(), 4096, false));
}

// Sends every message it receives back, `count` times.
int echo(const std::string& name, int count) {
  auto channel = client(name);
  if (!channel->isOpen()) return 2;
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<IMessage> message(channel->receive(30000));
    if (!message) return 3;
    if (!channel->send(message.get())) return 4;
  }
  return 0;
}

int sendCommand(const std::string& name) {
  auto channel = client(name);
  TestMessage message("ICommand", "0123456789");
  return channel->isOpen() && channel->send(&message) ? 0 : 2;
}

// Two messages before the test receives, a third once the test says so.
int twoThenOne(const std::string& name) {
  auto channel = client(name);
  TestMessage first("first", "1"), second("second", "2"), third("third", "3");
  awaitAccept();
  if (!channel->send(&first) || !channel->send(&second)) return 2;
  say("sent");
  std::unique_ptr<IMessage> go(channel->receive(30000));
  if (!go) return 3;
  return channel->send(&third) ? 0 : 4;
}

int hold(const std::string& name) {
  auto channel = client(name);
  say(channel->isOpen() ? "open" : "closed");
  awaitEndOfInput();
  return 0;
}

// A raw client that speaks only the connect signal and one header.
int rawHeader(const std::string& name, uint64_t typeLength, uint64_t dataLength, bool dieAfterwards) {
  auto master = zv::platform::NamedEvent::open((name + "_mst").c_str());
  auto pipe = zv::platform::MessagePipe::connect(name.c_str());
  if (!master || !pipe) return 2;
  master->signal();
  awaitAccept();
  unsigned char header[16];
  for (int i = 0; i < 8; ++i) {
    header[i] = static_cast<unsigned char>(typeLength >> (8 * i));
    header[8 + i] = static_cast<unsigned char>(dataLength >> (8 * i));
  }
  if (!pipe->write(header, sizeof header)) return 3;
  master->signal();
  if (dieAfterwards) raise(SIGKILL);
  awaitEndOfInput();
  return 0;
}

bool becomeAnotherUser() {
  const gid_t nobodyGroup = 65534;
  const uid_t nobody = 65534;
  return setgroups(0, nullptr) == 0 && setresgid(nobodyGroup, nobodyGroup, nobodyGroup) == 0 &&
         setresuid(nobody, nobody, nobody) == 0;
}

// As another user: neither the channel nor a raw connection to its pipe may
// open. Exit code 0 when both were refused.
int foreignClient(const std::string& name) {
  if (!becomeAnotherUser()) return 2;
  auto channel = client(name);
  if (channel->isOpen()) return 3;
  if (zv::platform::MessagePipe::connect(name.c_str())) return 4;
  return 0;
}

// Opens a block (or a channel), says "open" or "closed", then runs the
// test's commands from its input, one a line, answering each with a line:
// "read", "overflow", "write TEXT", "wait MILLISECONDS".
int blockPeer(const std::string& name, size_t size, bool channel) {
  std::unique_ptr<sys::ipc::ISharedMem> block(channel ? zvNewSharedChn(name.c_str(), size, 4)
                                                      : zvNewSharedMem(name.c_str(), size, 4));
  const bool opened = block->open();
  say(opened ? "open" : "closed");
  if (!opened) return 2;
  std::string command;
  while (std::getline(std::cin, command)) {
    if (command == "read") {
      std::string payload(size, '\0');
      payload.resize(block->read(payload.data(), size, 10000));
      say(payload.c_str());
    } else if (command == "overflow") {
      say(std::to_string(block->getOverflow()).c_str());
    } else if (command.rfind("write ", 0) == 0) {
      const std::string text = command.substr(6);
      say(std::to_string(block->write(text.data(), text.size(), 10000)).c_str());
    } else if (command.rfind("wait ", 0) == 0) {
      auto* waiter = dynamic_cast<sys::ipc::ISharedChn*>(block.get());
      say(waiter && waiter->waitForData(std::atoi(command.c_str() + 5)) ? "yes" : "no");
    }
  }
  return 0;
}

// Dies holding the block's lock.
int lockAndDie(const std::string& name, size_t size) {
  std::unique_ptr<sys::ipc::ISharedMem> block(zvNewSharedMem(name.c_str(), size, 4));
  if (!block->open() || !block->lock(-1)) return 2;
  say("locked");
  raise(SIGKILL);
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 100;
  const std::string role = argv[1];
  const std::string name = argv[2];
  const std::map<std::string, std::function<int()>> roles = {
      {"echo", [&] { return echo(name, argc > 3 ? std::atoi(argv[3]) : 1); }},
      {"send", [&] { return sendCommand(name); }},
      {"two-then-one", [&] { return twoThenOne(name); }},
      {"hold", [&] { return hold(name); }},
      {"huge-header", [&] { return rawHeader(name, uint64_t{1} << 63, 0, false); }},
      {"dies-after-header", [&] { return rawHeader(name, 8, 10, true); }},
      {"foreign-client", [&] { return foreignClient(name); }},
      {"block-peer", [&] { return blockPeer(name, std::strtoul(argv[3], nullptr, 10), false); }},
      {"channel-peer", [&] { return blockPeer(name, std::strtoul(argv[3], nullptr, 10), true); }},
      {"lock-and-die", [&] { return lockAndDie(name, std::strtoul(argv[3], nullptr, 10)); }},
  };
  const auto found = roles.find(role);
  return found == roles.end() ? 101 : found->second();
}
