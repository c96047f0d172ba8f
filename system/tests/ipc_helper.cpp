// The other process of the channel and shared-memory tests. The first
// argument names the role, the second the channel or block; the exit code
// tells the test what happened (0: as expected).
#include <dirent.h>
#include <errno.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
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

// Stays until the test is done: a client that has hung up before the
// server takes it is dropped, whatever it sent.
int sendCommand(const std::string& name) {
  auto channel = client(name);
  TestMessage message("ICommand", "0123456789");
  const bool sent = channel->isOpen() && channel->send(&message);
  awaitEndOfInput();
  return sent ? 0 : 2;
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

// Answers one of the test's commands on `block` with a line: "read",
// "overflow", "write TEXT" (with the lock waited for up to 10 s), "try TEXT"
// (the same, waiting at most 100 ms), "wait MILLISECONDS".
void answer(sys::ipc::ISharedMem* block, size_t size, const std::string& command) {
  if (command == "read") {
    std::string payload(size, '\0');
    payload.resize(block->read(payload.data(), size, 10000));
    say(payload.c_str());
  } else if (command == "overflow") {
    say(std::to_string(block->getOverflow()).c_str());
  } else if (command.rfind("write ", 0) == 0 || command.rfind("try ", 0) == 0) {
    const bool trying = command[0] == 't';
    const std::string text = command.substr(trying ? 4 : 6);
    say(std::to_string(block->write(text.data(), text.size(), trying ? 100 : 10000)).c_str());
  } else if (command.rfind("wait ", 0) == 0) {
    auto* waiter = dynamic_cast<sys::ipc::ISharedChn*>(block);
    say(waiter && waiter->waitForData(std::atoi(command.c_str() + 5)) ? "yes" : "no");
  }
}

// Opens a block (or a channel), says "open" or "closed", then answers the
// test's commands from its input, one a line.
int blockPeer(const std::string& name, size_t size, bool channel) {
  std::unique_ptr<sys::ipc::ISharedMem> block(channel ? zvNewSharedChn(name.c_str(), size, 4)
                                                      : zvNewSharedMem(name.c_str(), size, 4));
  const bool opened = block->open();
  say(opened ? "open" : "closed");
  if (!opened) return 2;
  std::string command;
  while (std::getline(std::cin, command)) answer(block.get(), size, command);
  return 0;
}

// Creates a block, forks a worker (no exec) that answers the test's
// commands on the inherited block as blockPeer does, and on SIGUSR1 lets go
// of its own copy: exits without deleting it ("exit"), deletes it and runs
// on until the worker ends ("delete"), or is killed ("die").
int forkWorker(const std::string& name, size_t size, const std::string& how) {
  sigset_t letGo;
  sigemptyset(&letGo);
  sigaddset(&letGo, SIGUSR1);
  if (sigprocmask(SIG_BLOCK, &letGo, nullptr) != 0) return 2;
  std::unique_ptr<sys::ipc::ISharedMem> block(zvNewSharedMem(name.c_str(), size, 4));
  if (!block->create() || block->write("launcher", 8, 1000) != 8) return 3;
  std::cout.flush();
  const pid_t worker = fork();
  if (worker < 0) return 4;
  if (worker == 0) {
    say("open");
    std::string command;
    while (std::getline(std::cin, command)) answer(block.get(), size, command);
    block.reset();
    std::exit(0);
  }
  int signal = 0;
  if (sigwait(&letGo, &signal) != 0) return 5;
  if (how == "die") raise(SIGKILL);
  // The exit handler lets go of what the process still holds.
  if (how == "exit") std::exit(0);
  if (how == "delete") {
    block.reset();
    say("deleted");
    int status = 0;
    while (waitpid(worker, &status, 0) == -1 && errno == EINTR) {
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

// This end of the test's channel, with a 4096-byte buffer, once the test's
// end may send: a server says "ready" and accepts the test's client; a
// client waits until the test has accepted it. Null when that failed.
std::unique_ptr<IChannel> acceptedEnd(const std::string& name, bool server) {
  std::unique_ptr<IChannel> channel(zvNewChannel(name.c_str(), 4096, server));
  if (server) {
    say("ready");
    if (!channel->accept(-1)) return nullptr;
  } else {
    if (!channel->isOpen()) return nullptr;
    awaitAccept();
  }
  return channel;
}

// One end of a channel that sends a message longer than the pipe's buffer
// (`size` bytes of data) and a short one, with no receive between, then
// waits for the other end's "next"; `rounds` times.
int burst(const std::string& name, bool server, int rounds, std::size_t size) {
  auto channel = acceptedEnd(name, server);
  if (!channel) return 2;
  TestMessage big("big", std::string(size, 'b')), small("small", "0123456789");
  for (int round = 0; round < rounds; ++round) {
    if (!channel->send(&big) || !channel->send(&small)) return 3;
    std::unique_ptr<IMessage> next(channel->receive(10000));
    if (!next) return 4;
  }
  return 0;
}

// An end that, when the test says, deletes its channel ("close") or is
// killed ("die") while the test's end waits to receive or for a long send
// to be read. Told "await-send" first, it waits until the test's end has
// begun a send (its signal), says "seen", and reads nothing of it.
int leaveChannel(const std::string& name, bool server) {
  std::unique_ptr<IChannel> channel(zvNewChannel(name.c_str(), 4096, server));
  if (server) {
    say("ready");
    if (!channel->accept(-1)) return 2;
    say("accepted");
  } else {
    say(channel->isOpen() ? "open" : "closed");
  }
  std::string how;
  std::getline(std::cin, how);
  if (how == "await-send") {
    auto signal = zv::platform::NamedEvent::open((name + (server ? "_mst" : "_slv")).c_str());
    if (!signal || signal->wait(30000) != zv::platform::WaitResult::kSignaled) return 3;
    say("seen");
    std::getline(std::cin, how);
  }
  if (how == "die") raise(SIGKILL);
  channel.reset();
  say("closed");
  awaitEndOfInput();
  return 0;
}

// One end of a channel that sends `rounds` times two short messages and
// one of `size` bytes, longer than the 4096-byte buffer, without waiting
// for anything between them, then waits for the other end's "done".
int stream(const std::string& name, bool server, int rounds, std::size_t size) {
  auto channel = acceptedEnd(name, server);
  if (!channel) return 2;
  TestMessage first("first", "1"), second("second", "22"), big("big", std::string(size, 'b'));
  for (int round = 0; round < rounds; ++round) {
    if (!channel->send(&first) || !channel->send(&second) || !channel->send(&big)) return 3;
  }
  std::unique_ptr<IMessage> done(channel->receive(30000));
  return done ? 0 : 4;
}

// A client of a channel whose server gave a buffer of at least `size`
// bytes: sends a message of `size` bytes and only then receives one of the
// same size, as the test's end does.
int swap(const std::string& name, std::size_t size) {
  auto channel = client(name);
  if (!channel->isOpen()) return 2;
  awaitAccept();
  TestMessage mine("mine", std::string(size, 'c'));
  if (!channel->send(&mine)) return 3;
  std::unique_ptr<IMessage> theirs(channel->receive(30000));
  if (!theirs) return 4;
  return theirs->getSize() == size && std::string(theirs->getData(), size) == std::string(size, 's') ? 0 : 5;
}

// With a 16 MiB shared-memory file system of its own: a block or a shared
// channel larger than that must not be created, a smaller block must be
// and must take writes, and nothing may stay behind. 77 when no such file
// system can be made here.
int smallFileSystem(const std::string& name) {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("zvtest", "/dev/shm", "tmpfs", 0, "size=16m,mode=1777") != 0) {
    return 77;
  }
  const size_t tooBig = size_t{64} << 20;
  if (std::unique_ptr<sys::ipc::ISharedMem>(zvNewSharedMem(name.c_str(), tooBig, 4))->create()) return 3;
  if (std::unique_ptr<sys::ipc::ISharedChn>(zvNewSharedChn(name.c_str(), tooBig, 4))->create()) return 4;
  {
    const size_t fits = size_t{1} << 20;
    std::unique_ptr<sys::ipc::ISharedMem> block(zvNewSharedMem(name.c_str(), fits, 4));
    const std::string payload(fits, 'p');
    if (!block->create() || block->write(payload.data(), fits, 1000) != fits) return 5;
  }
  DIR* directory = opendir("/dev/shm");
  if (!directory) return 6;
  int left = 0;
  while (const dirent* entry = readdir(directory))
    if (std::strstr(entry->d_name, name.c_str())) ++left;
  closedir(directory);
  return left == 0 ? 0 : 7;
}

// What leaveObjects never deletes; kept where a leak checker sees them.
sys::ipc::ISharedMem* keptBlock;
sys::ipc::ISharedChn* keptShared;
IChannel* keptServer;
IChannel* keptClient;

// Makes a block, a shared channel and a channel (server end, with a client
// of its own) under names that start with `name`, keeps them, and then is
// killed ("die") or returns from main without deleting them ("exit").
int leaveObjects(const std::string& name, const std::string& how) {
  keptBlock = zvNewSharedMem((name + "-block").c_str(), size_t{1} << 20, 4);
  keptShared = zvNewSharedChn((name + "-shared").c_str(), 64, 4);
  keptServer = zvNewChannel((name + "-pipe").c_str(), 4096, true);
  keptClient = zvNewChannel((name + "-pipe").c_str(), 4096, false);
  if (!keptBlock->create() || !keptShared->create() || !keptClient->isOpen() || !keptServer->accept(1000)) return 2;
  say("made");
  if (how == "die") raise(SIGKILL);
  return 0;
}

// Creates a block and deletes it.
int createOnce(const std::string& name) {
  std::unique_ptr<sys::ipc::ISharedMem> block(zvNewSharedMem(name.c_str(), 16, 4));
  return block->create() ? 0 : 2;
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
      {"fork-worker", [&] { return forkWorker(name, std::strtoul(argv[3], nullptr, 10), argv[4]); }},
      {"lock-and-die", [&] { return lockAndDie(name, std::strtoul(argv[3], nullptr, 10)); }},
      {"burst-server", [&] { return burst(name, true, std::atoi(argv[3]), std::strtoul(argv[4], nullptr, 10)); }},
      {"burst-client", [&] { return burst(name, false, std::atoi(argv[3]), std::strtoul(argv[4], nullptr, 10)); }},
      {"stream-server", [&] { return stream(name, true, std::atoi(argv[3]), std::strtoul(argv[4], nullptr, 10)); }},
      {"stream-client", [&] { return stream(name, false, std::atoi(argv[3]), std::strtoul(argv[4], nullptr, 10)); }},
      {"swap", [&] { return swap(name, std::strtoul(argv[3], nullptr, 10)); }},
      {"leave-server", [&] { return leaveChannel(name, true); }},
      {"leave-client", [&] { return leaveChannel(name, false); }},
      {"small-shm", [&] { return smallFileSystem(name); }},
      {"leave-objects", [&] { return leaveObjects(name, argv[3]); }},
      {"create-once", [&] { return createOnce(name); }},
  };
  const auto found = roles.find(role);
  return found == roles.end() ? 101 : found->second();
}
