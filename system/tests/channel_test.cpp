// Channels between two real processes: the test on one end, the helper on
// the other.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>
#include <zvSystem/zvSystem.h>

#include "child_process.h"
#include "ipc_test_message.h"
#include "platform/message_pipe.h"
#include "platform/named.h"
#include "test_support.h"

namespace {

using sys::ipc::IChannel;
using sys::ipc::IMessage;
using zvtest::Child;
using zvtest::helper;
using zvtest::TestMessage;
using zvtest::uniqueName;

using ChannelPtr = std::unique_ptr<IChannel>;
using MessagePtr = std::unique_ptr<IMessage>;

ChannelPtr newChannel(const std::string& name, bool server) {
  return ChannelPtr(zvNewChannel(name.c_str(), 4096, server));
}

// Whether any shared-memory object or socket of the layer mentions `name`.
bool leftBehind(const std::string& name) {
  std::ifstream sockets("/proc/net/unix");
  std::string line;
  while (std::getline(sockets, line))
    if (line.find(name) != std::string::npos) return true;
  for (const char* suffix : {"_slv", "_mst"}) {
    struct stat status;
    if (stat(("/dev/shm/zv.evt." + name + suffix).c_str(), &status) == 0) return true;
  }
  return false;
}

// Runs `use` with a channel on a thread of its own; within() waits up to a
// number of seconds for its result: nothing when it still runs, and the
// channel is then left to it, as it must outlive the test.
class OnAThread {
 public:
  OnAThread(ChannelPtr& channel, std::function<bool(IChannel*)> use) : channel_(channel) {
    auto done = std::make_shared<std::promise<bool>>();
    result_ = done->get_future();
    std::thread([used = channel.get(), done, use = std::move(use)] { done->set_value(use(used)); }).detach();
  }

  std::optional<bool> within(int seconds) {
    if (result_.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
      static_cast<void>(channel_.release());
      return std::nullopt;
    }
    return result_.get();
  }

 private:
  ChannelPtr& channel_;
  std::future<bool> result_;
};

TEST(ChannelTest, MessagesTravelBothWaysBetweenProcesses) {
  const std::string name = uniqueName("channel");
  ChannelPtr server = newChannel(name, true);
  EXPECT_FALSE(server->isOpen()) << "not open before accept";
  Child child(helper({"echo", name, "2"}));
  ASSERT_TRUE(server->accept(-1));
  ASSERT_TRUE(server->isOpen());

  TestMessage command("ICommand", "0123456789");
  ASSERT_TRUE(server->send(&command));
  MessagePtr reply(server->receive(10000));
  ASSERT_NE(reply, nullptr);
  EXPECT_STREQ(reply->getType(), "ICommand");
  ASSERT_EQ(reply->getSize(), 10u);
  EXPECT_EQ(std::memcmp(reply->getData(), "0123456789", 10), 0);
  EXPECT_EQ(reply->getData()[10], '\0');

  TestMessage empty("ICommand", "");
  ASSERT_TRUE(server->send(&empty));
  reply.reset(server->receive(10000));
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->getSize(), 0u);
  ASSERT_NE(reply->getData(), nullptr);
  EXPECT_EQ(reply->getData()[0], '\0');

  EXPECT_EQ(child.exitCode(), 0);
  server.reset();
  EXPECT_FALSE(leftBehind(name));
}

TEST(ChannelTest, LongMessagesArriveWhole) {
  const std::string name = uniqueName("channel");
  ChannelPtr server = newChannel(name, true);
  Child child(helper({"echo", name, "3"}));
  ASSERT_TRUE(server->accept(-1));
  // Shorter than, exactly and longer than one record of the pipe.
  for (size_t size : {zv::platform::MessagePipe::kRecordLength - 1, zv::platform::MessagePipe::kRecordLength, 5 * zv::platform::MessagePipe::kRecordLength + 17}) {
    std::string payload(size, '\0');
    for (size_t i = 0; i < size; ++i) payload[i] = static_cast<char>(i * 7);
    TestMessage message("ICommand", payload);
    ASSERT_TRUE(server->send(&message));
    MessagePtr reply(server->receive(10000));
    ASSERT_NE(reply, nullptr) << size;
    ASSERT_EQ(reply->getSize(), size);
    EXPECT_EQ(std::memcmp(reply->getData(), payload.data(), size), 0);
  }
  EXPECT_EQ(child.exitCode(), 0);
}

TEST(ChannelTest, WireHoldsHeaderTypeAndDataAsThreeMessages) {
  namespace platform = zv::platform;
  const std::string name = uniqueName("wire");
  auto slave = platform::NamedEvent::create((name + "_slv").c_str());
  auto master = platform::NamedEvent::create((name + "_mst").c_str());
  auto pipe = platform::MessagePipe::listen(name.c_str(), 4096);
  ASSERT_TRUE(slave && master && pipe);
  Child child(helper({"send", name}));
  ASSERT_TRUE(pipe->takeClient(true));
  // The connect signal and the send's signal may have merged into one.
  ASSERT_EQ(master->wait(10000), platform::WaitResult::kSignaled);

  // Each read succeeds only on a message of exactly that length.
  std::unique_ptr<char, decltype(&free)> header(pipe->read(16), free);
  ASSERT_NE(header, nullptr);
  const unsigned char expected[16] = {8, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(header.get(), expected, 16), 0);
  std::unique_ptr<char, decltype(&free)> type(pipe->read(8), free);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(std::string(type.get(), 8), "ICommand");
  std::unique_ptr<char, decltype(&free)> data(pipe->read(10), free);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(data.get(), 10), "0123456789");
  child.closeInput();
  EXPECT_EQ(child.exitCode(), 0);
}

TEST(ChannelTest, ClientBeforeServerStaysClosed) {
  const std::string name = uniqueName("early");
  ChannelPtr client = newChannel(name, false);
  EXPECT_FALSE(client->isOpen());
  TestMessage message("ICommand", "x");
  EXPECT_FALSE(client->send(&message));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client->receive(60000), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "receive did not wait";
  EXPECT_TRUE(client->accept(0));
  EXPECT_TRUE(client->accept(-1));
  client.reset();
  EXPECT_FALSE(leftBehind(name));
}

class AcceptWithoutClient : public ::testing::TestWithParam<int> {};

TEST_P(AcceptWithoutClient, ReturnsFalse) {
  const std::string name = uniqueName("lonely");
  ChannelPtr server = newChannel(name, true);
  EXPECT_FALSE(server->accept(GetParam()));
  EXPECT_FALSE(server->isOpen());
}

INSTANTIATE_TEST_SUITE_P(TimeOuts, AcceptWithoutClient, ::testing::Values(0, -2, 1, 3, 4, 25));

class AcceptAfterConnect : public ::testing::TestWithParam<int> {};

TEST_P(AcceptAfterConnect, TakesTheWaitingClient) {
  const std::string name = uniqueName("waiting");
  ChannelPtr server = newChannel(name, true);
  Child child(helper({"hold", name}));
  ASSERT_EQ(child.readLine(), "open");
  EXPECT_FALSE(server->isOpen());
  EXPECT_TRUE(server->accept(GetParam()));
  EXPECT_TRUE(server->isOpen());
  child.closeInput();
  EXPECT_EQ(child.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(TimeOuts, AcceptAfterConnect, ::testing::Values(-1, 10000));

// The signals do not count, but a message already in the pipe is taken
// without one: both messages sent before the first receive arrive at once,
// and then nothing more is waiting.
TEST(ChannelTest, TwoSendsBeforeOneReceiveAreBothReceived) {
  const std::string name = uniqueName("twice");
  ChannelPtr server = newChannel(name, true);
  Child child(helper({"two-then-one", name}));
  ASSERT_EQ(child.readLine(), "open");
  ASSERT_TRUE(server->accept(-1));
  child.writeLine("go");
  ASSERT_EQ(child.readLine(), "sent");

  MessagePtr first(server->receive(10000));
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->getType(), "first");
  MessagePtr second(server->receive(0));
  ASSERT_NE(second, nullptr) << "the second message waits for a further signal";
  EXPECT_STREQ(second->getType(), "second");
  EXPECT_EQ(server->receive(50), nullptr);

  TestMessage go("go", "");
  ASSERT_TRUE(server->send(&go));
  MessagePtr third(server->receive(10000));
  ASSERT_NE(third, nullptr);
  EXPECT_STREQ(third->getType(), "third");
  EXPECT_EQ(child.exitCode(), 0);
}

// The other end sends, round after round and without waiting for anything,
// two short messages and one longer than the buffer, which it hands over
// only as this end reads it: every message arrives in turn.
class FreeRunningStream : public ::testing::TestWithParam<bool> {};

TEST_P(FreeRunningStream, EveryMessageArrivesInTurn) {
  const bool helperIsServer = GetParam();
  const std::string name = uniqueName("stream");
  const int rounds = 10;
  const std::size_t size = 65536;
  ChannelPtr channel;
  std::unique_ptr<Child> child;
  if (helperIsServer) {
    child = std::make_unique<Child>(
        helper({"stream-server", name, std::to_string(rounds), std::to_string(size)}));
    ASSERT_EQ(child->readLine(), "ready");
    channel = newChannel(name, false);
    ASSERT_TRUE(channel->isOpen());
  } else {
    channel = newChannel(name, true);
    child = std::make_unique<Child>(
        helper({"stream-client", name, std::to_string(rounds), std::to_string(size)}));
    ASSERT_EQ(child->readLine(), "open");
    ASSERT_TRUE(channel->accept(-1));
    child->writeLine("go");
  }
  for (int round = 0; round < rounds; ++round) {
    for (const char* type : {"first", "second", "big"}) {
      MessagePtr message(channel->receive(5000));
      ASSERT_NE(message, nullptr) << "round " << round << ": " << type << " did not come";
      EXPECT_STREQ(message->getType(), type);
    }
  }
  TestMessage done("done", "");
  ASSERT_TRUE(channel->send(&done));
  EXPECT_EQ(child->exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Directions, FreeRunningStream, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "ServerSends" : "ClientSends"); });

TEST(ChannelTest, ThirdClientIsRefusedWhileTwoInstancesAreInUse) {
  const std::string name = uniqueName("busy");
  ChannelPtr first = newChannel(name, true);
  ChannelPtr second = newChannel(name, true);
  ChannelPtr third = newChannel(name, true);
  // Both instances share the name's two events, so each server takes its
  // client's connect signal before the next client comes.
  Child one(helper({"hold", name}));
  ASSERT_EQ(one.readLine(), "open");
  ASSERT_TRUE(first->accept(-1));
  Child two(helper({"hold", name}));
  ASSERT_EQ(two.readLine(), "open");
  ASSERT_TRUE(second->accept(-1));

  EXPECT_FALSE(newChannel(name, false)->isOpen());
  EXPECT_FALSE(third->accept(20)) << "no third instance exists";
  one.closeInput();
  two.closeInput();
  EXPECT_EQ(one.exitCode(), 0);
  EXPECT_EQ(two.exitCode(), 0);
}

class HostilePeer : public ::testing::TestWithParam<const char*> {};

TEST_P(HostilePeer, ReceiveGivesNull) {
  const std::string name = uniqueName("hostile");
  ChannelPtr server = newChannel(name, true);
  Child child(helper({GetParam(), name}));
  ASSERT_EQ(child.readLine(), "open");
  ASSERT_TRUE(server->accept(-1));
  child.writeLine("go");
  // Without limit: the header's signal comes, and the answer must too.
  EXPECT_EQ(server->receive(-1), nullptr);
  child.closeInput();
  child.exitCode();
}

// A header announcing 2^63 bytes of type; a peer killed right after a
// header announcing a type and data it never sends.
INSTANTIATE_TEST_SUITE_P(Peers, HostilePeer, ::testing::Values("huge-header", "dies-after-header"));

TEST(ChannelTest, PeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  const std::string name = uniqueName("foreign");
  ChannelPtr server = newChannel(name, true);
  Child child(helper({"foreign-client", name}));
  EXPECT_EQ(child.exitCode(), 0);
  EXPECT_FALSE(server->accept(20));
}

TEST(ChannelTest, PipeServerRefusesAConnectionOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  const std::string name = uniqueName("foreign-pipe");
  auto pipe = zv::platform::MessagePipe::listen(name.c_str(), 4096);
  ASSERT_NE(pipe, nullptr);
  // The child's connection reaches the queue before the child drops it.
  Child child(helper({"foreign-client", name}));
  EXPECT_EQ(child.exitCode(), 0);
  EXPECT_FALSE(pipe->takeClient(false));
  auto own = zv::platform::MessagePipe::connect(name.c_str());
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(pipe->takeClient(false));
}

// A message longer than the pipe's buffer is out of the sender's send only
// once it has been read, so the short message after it signals anew: each
// arrives at once, round after round, in either direction. The message is
// either far longer than the 4096-byte buffer, or longer only as a whole
// (header, type and 4090 bytes of data), each of its parts fitting.
class LongThenShort : public ::testing::TestWithParam<std::tuple<bool, std::size_t>> {};

TEST_P(LongThenShort, BothArriveAtOnce) {
  const auto [helperIsServer, size] = GetParam();
  const std::string name = uniqueName("burst");
  const int rounds = 20;
  const std::string sizeText = std::to_string(size);
  ChannelPtr channel;
  std::unique_ptr<Child> child;
  if (helperIsServer) {
    child = std::make_unique<Child>(helper({"burst-server", name, std::to_string(rounds), sizeText}));
    ASSERT_EQ(child->readLine(), "ready");
    channel = newChannel(name, false);
    ASSERT_TRUE(channel->isOpen());
  } else {
    channel = newChannel(name, true);
    child = std::make_unique<Child>(helper({"burst-client", name, std::to_string(rounds), sizeText}));
    ASSERT_EQ(child->readLine(), "open");
    ASSERT_TRUE(channel->accept(-1));
    child->writeLine("go");
  }
  TestMessage next("next", "");
  for (int round = 0; round < rounds; ++round) {
    // Far below what a missed signal costs: the whole time-out.
    MessagePtr big(channel->receive(3000));
    ASSERT_NE(big, nullptr) << "round " << round;
    EXPECT_STREQ(big->getType(), "big");
    EXPECT_EQ(big->getSize(), size);
    MessagePtr small(channel->receive(3000));
    ASSERT_NE(small, nullptr) << "round " << round << ": the short message's signal was lost";
    EXPECT_STREQ(small->getType(), "small");
    ASSERT_TRUE(channel->send(&next));
  }
  EXPECT_EQ(child->exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Directions, LongThenShort,
                         ::testing::Combine(::testing::Values(true, false),
                                            ::testing::Values(std::size_t{65536}, std::size_t{4090})),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "ServerSends" : "ClientSends") +
                                  (std::get<1>(info.param) == 65536 ? "" : "WholeJustOverTheBuffer");
                         });

// The buffer size is what the channel holds unread, whatever the kernel's
// socket limits: two ends that each send a message that fits it and only
// then receive both go on.
TEST(ChannelTest, EndsThatBothSendAMessageThatFitsTheBufferBeforeReceivingGoOn) {
  const std::string name = uniqueName("swap");
  constexpr std::size_t size = std::size_t{1} << 20;
  ChannelPtr server(zvNewChannel(name.c_str(), 8 << 20, true));
  Child child(helper({"swap", name, std::to_string(size)}));
  ASSERT_EQ(child.readLine(), "open");
  ASSERT_TRUE(server->accept(-1));
  child.writeLine("go");
  const auto sent = OnAThread(server, [](IChannel* channel) {
                      TestMessage mine("mine", std::string(size, 's'));
                      return channel->send(&mine);
                    }).within(20);
  ASSERT_TRUE(sent.has_value()) << "the send waits for a reader";
  EXPECT_TRUE(*sent);
  MessagePtr theirs(server->receive(30000));
  ASSERT_NE(theirs, nullptr);
  ASSERT_EQ(theirs->getSize(), size);
  EXPECT_EQ(std::string(theirs->getData(), size), std::string(size, 'c'));
  EXPECT_EQ(child.exitCode(), 0);
}

// Many short messages, far more than the kernel's socket holds as records
// but together within the buffer size, are all taken with nobody reading,
// and then arrive in order.
class ManyShortMessages : public ::testing::TestWithParam<bool> {};

TEST_P(ManyShortMessages, FitTheBufferWithoutAReader) {
  const bool serverSends = GetParam();
  const std::string name = uniqueName("many");
  ChannelPtr server(zvNewChannel(name.c_str(), 1 << 20, true));
  ChannelPtr client(zvNewChannel(name.c_str(), 0, false));
  ASSERT_TRUE(server->accept(-1));
  ChannelPtr& sender = serverSends ? server : client;
  ChannelPtr& receiver = serverSends ? client : server;
  constexpr int count = 10000;
  const auto sent = OnAThread(sender, [](IChannel* channel) {
                      bool all = true;
                      for (int i = 0; i < count; ++i) {
                        TestMessage message("n", std::to_string(i));
                        all = channel->send(&message) && all;
                      }
                      return all;
                    }).within(30);
  ASSERT_TRUE(sent.has_value()) << "a send waits for a reader";
  EXPECT_TRUE(*sent);
  for (int i = 0; i < count; ++i) {
    MessagePtr message(receiver->receive(10000));
    ASSERT_NE(message, nullptr) << i;
    ASSERT_EQ(std::string(message->getData(), message->getSize()), std::to_string(i));
  }
  EXPECT_EQ(receiver->receive(0), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Directions, ManyShortMessages, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "ServerSends" : "ClientSends"); });

// Both ends send and receive at once, each on two threads, messages from
// empty to longer than the buffer, while the receivers now and then pause
// so that the socket fills and the rest waits beside it: every message
// arrives whole and in order. It runs for ZV_CHANNEL_STRESS_SECONDS (1 by
// default).
TEST(ChannelStress, BothWaysAtOnceEveryMessageArrivesWholeAndInOrder) {
  const std::string name = uniqueName("stress");
  ChannelPtr server(zvNewChannel(name.c_str(), 65536, true));
  ChannelPtr client(zvNewChannel(name.c_str(), 0, false));
  ASSERT_TRUE(server->accept(-1));
  // Mostly short, as fill the socket with records soonest; now and then up
  // to the buffer's size, or longer.
  const auto size = [](long number) -> std::size_t {
    if (number % 200 == 199) return 70000;
    if (number % 200 == 100) return 65536 - 16 - 6;
    if (number % 10 == 5) return 3000 + number % 40000;
    return number % 7 == 0 ? 0 : 10;
  };
  const auto payload = [&size](long number) {
    std::string data(size(number), '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(number * 31 + i);
    return data;
  };
  const auto stop = std::chrono::steady_clock::now() + zvtest::stressDuration("ZV_CHANNEL_STRESS_SECONDS", 1);
  std::atomic<bool> failed{false};
  const auto sender = [&](IChannel* channel, std::atomic<long>* sent) {
    for (long number = 0; std::chrono::steady_clock::now() < stop && !failed.load(); ++number) {
      TestMessage message("m" + std::to_string(number), payload(number));
      if (!channel->send(&message)) {
        failed.store(true);
        return;
      }
      sent->store(number + 1);
    }
    TestMessage end("end", "");
    if (!channel->send(&end)) failed.store(true);
  };
  const auto receiver = [&](IChannel* channel, long* received) {
    for (long number = 0;; ++number) {
      MessagePtr message(channel->receive(30000));
      if (!message) {
        failed.store(true);
        return;
      }
      if (std::strcmp(message->getType(), "end") == 0) return;
      if (message->getType() != "m" + std::to_string(number) ||
          std::string(message->getData(), message->getSize()) != payload(number)) {
        failed.store(true);
        return;
      }
      *received = number + 1;
      // Right after the longest, when the sender has the most to send.
      if (number % 200 == 199) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  std::atomic<long> toClient{0}, toServer{0};
  long byClient = 0, byServer = 0;
  std::thread serverSends(sender, server.get(), &toClient);
  std::thread clientSends(sender, client.get(), &toServer);
  std::thread serverReceives(receiver, server.get(), &byServer);
  std::thread clientReceives(receiver, client.get(), &byClient);
  serverSends.join();
  clientSends.join();
  serverReceives.join();
  clientReceives.join();
  EXPECT_FALSE(failed.load());
  EXPECT_EQ(byClient, toClient.load());
  EXPECT_EQ(byServer, toServer.load());
  EXPECT_GT(byClient, 0);
}

TEST(ChannelTest, ShortMessagesDoNotWaitForTheReader) {
  const std::string name = uniqueName("short");
  ChannelPtr server = newChannel(name, true);
  ChannelPtr client = newChannel(name, false);
  ASSERT_TRUE(server->accept(-1));
  // Nobody receives: messages that fit the buffer are sent all the same.
  TestMessage message("ICommand", std::string(4000, 's'));
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(server->send(&message));
    EXPECT_TRUE(client->send(&message));
  }
}

// The other end goes while this end waits to receive, with or without a
// limit: deleted, its end signals; killed, its pipe hangs up. Either way the
// receive returns null at once.
struct Leaving {
  bool helperIsServer;
  const char* how;
  int milliseconds;
};

void PrintTo(const Leaving& leaving, std::ostream* out) {
  *out << (leaving.helperIsServer ? "server " : "client ") << leaving.how << " while waiting "
       << leaving.milliseconds;
}

// This test's end of a channel `name`, accepted, and the helper that is
// the other end and leaves when told.
void connectToALeavingPeer(const Leaving& leaving, const std::string& name, ChannelPtr* channel,
                           std::unique_ptr<Child>* child) {
  if (leaving.helperIsServer) {
    *child = std::make_unique<Child>(helper({"leave-server", name}));
    ASSERT_EQ((*child)->readLine(), "ready");
    *channel = newChannel(name, false);
    ASSERT_EQ((*child)->readLine(), "accepted");
  } else {
    *channel = newChannel(name, true);
    *child = std::make_unique<Child>(helper({"leave-client", name}));
    ASSERT_EQ((*child)->readLine(), "open");
    ASSERT_TRUE((*channel)->accept(-1));
  }
  ASSERT_TRUE((*channel)->isOpen());
}

class PeerLeaves : public ::testing::TestWithParam<Leaving> {};

TEST_P(PeerLeaves, WaitingReceiveReturnsNull) {
  const Leaving leaving = GetParam();
  const std::string name = uniqueName("leave");
  ChannelPtr channel;
  std::unique_ptr<Child> child;
  ASSERT_NO_FATAL_FAILURE(connectToALeavingPeer(leaving, name, &channel, &child));
  OnAThread receiving(channel, [milliseconds = leaving.milliseconds](IChannel* waiting) {
    return MessagePtr(waiting->receive(milliseconds)) == nullptr;
  });
  child->writeLine(leaving.how);
  const auto empty = receiving.within(5);
  ASSERT_TRUE(empty.has_value()) << "receive still waits after the peer left";
  EXPECT_TRUE(*empty);
  child->closeInput();
  child->exitCode();
}

INSTANTIATE_TEST_SUITE_P(Ways, PeerLeaves,
                         ::testing::Values(Leaving{true, "close", -1}, Leaving{true, "die", -1},
                                           Leaving{false, "close", -1}, Leaving{false, "die", -1},
                                           Leaving{true, "close", 60000}, Leaving{true, "die", 60000},
                                           Leaving{false, "close", 60000}, Leaving{false, "die", 60000}));

// A message longer than the buffer is handed over only as the peer reads
// it; a peer that leaves without reading it (deleting its end, or killed)
// did not take it, and the send is false.
class LongSendToALeavingPeer : public ::testing::TestWithParam<Leaving> {};

TEST_P(LongSendToALeavingPeer, IsFalse) {
  const Leaving leaving = GetParam();
  const std::string name = uniqueName("unread");
  ChannelPtr channel;
  std::unique_ptr<Child> child;
  ASSERT_NO_FATAL_FAILURE(connectToALeavingPeer(leaving, name, &channel, &child));
  OnAThread sending(channel, [](IChannel* end) {
    TestMessage big("big", std::string(65536, 'u'));
    return end->send(&big);
  });
  child->writeLine("await-send");
  ASSERT_EQ(child->readLine(), "seen");
  child->writeLine(leaving.how);
  const auto sent = sending.within(10);
  ASSERT_TRUE(sent.has_value()) << "the send still waits after the peer left";
  EXPECT_FALSE(*sent) << "a message nobody read reported as taken";
  child->closeInput();
  child->exitCode();
}

INSTANTIATE_TEST_SUITE_P(Ways, LongSendToALeavingPeer,
                         ::testing::Values(Leaving{true, "close", 0}, Leaving{true, "die", 0},
                                           Leaving{false, "close", 0}, Leaving{false, "die", 0}));

// An idle receive without limit sleeps until something comes: it does not
// wake over and over to look for a hang-up.
TEST(ChannelTest, IdleReceiveSleeps) {
  const std::string name = uniqueName("idle");
  ChannelPtr server = newChannel(name, true);
  ChannelPtr client = newChannel(name, false);
  ASSERT_TRUE(server->accept(-1));
  auto waiter = std::make_shared<std::promise<int>>();
  OnAThread receiving(server, [waiter](IChannel* waiting) {
    waiter->set_value(static_cast<int>(syscall(SYS_gettid)));
    return MessagePtr(waiting->receive(-1)) != nullptr;
  });
  const int thread = waiter->get_future().get();
  const auto switches = [thread] {
    std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return -1L;
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const long before = switches();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long after = switches();
  EXPECT_LT(after - before, 10) << "woke " << after - before << " times in 500 ms";
  TestMessage message("ICommand", "x");
  ASSERT_TRUE(client->send(&message));
  const auto received = receiving.within(10);
  ASSERT_TRUE(received.has_value()) << "the receive did not take the message";
  EXPECT_TRUE(*received);
}

// A pending client that died must neither keep the instance's place nor be
// the one accepted: the restarted client connects and is taken.
TEST(ChannelTest, DeadPendingClientGivesWayToItsSuccessor) {
  const std::string name = uniqueName("restart");
  ChannelPtr server = newChannel(name, true);
  {
    Child dead(helper({"hold", name}));
    ASSERT_EQ(dead.readLine(), "open");
    dead.kill();
    dead.exitCode();
  }
  Child restarted(helper({"echo", name}));
  ASSERT_TRUE(server->accept(10000));
  TestMessage message("ICommand", "0123456789");
  ASSERT_TRUE(server->send(&message));
  MessagePtr reply(server->receive(10000));
  ASSERT_NE(reply, nullptr) << "the accepted client is not the live one";
  EXPECT_EQ(std::string(reply->getData(), reply->getSize()), "0123456789");
  EXPECT_EQ(restarted.exitCode(), 0);
}

TEST(ChannelTest, NameLengthLimit) {
  const std::string longest = uniqueName("n") + std::string(262, 'x');
  const std::string fits = longest.substr(0, 262);
  ChannelPtr server = newChannel(fits, true);
  ChannelPtr client = newChannel(fits, false);
  EXPECT_TRUE(client->isOpen());
  EXPECT_TRUE(server->accept(-1));
  EXPECT_TRUE(server->isOpen());

  const std::string tooLong = longest.substr(0, 263);
  ChannelPtr refused = newChannel(tooLong, true);
  EXPECT_FALSE(refused->accept(5));
  EXPECT_FALSE(newChannel(tooLong, false)->isOpen());
}

}  // namespace

namespace {

class NameWithAnyBytes : public ::testing::TestWithParam<const char*> {};

// Names reach the operating system escaped: slashes, dots, spaces and the
// escape character itself neither leave the namespace nor meet other names.
TEST_P(NameWithAnyBytes, ChannelWorks) {
  const std::string name = uniqueName("odd") + GetParam();
  ChannelPtr server = newChannel(name, true);
  ChannelPtr client = newChannel(name, false);
  ASSERT_TRUE(client->isOpen());
  ASSERT_TRUE(server->accept(-1));
  TestMessage message("ICommand", "x");
  ASSERT_TRUE(client->send(&message));
  MessagePtr received(server->receive(10000));
  ASSERT_NE(received, nullptr);
  EXPECT_STREQ(received->getType(), "ICommand");
}

INSTANTIATE_TEST_SUITE_P(Names, NameWithAnyBytes,
                         ::testing::Values("/../../tmp/x", "a b\tc", "%2f", "\xff\x01"));

TEST(ChannelTest, EscapedNameDoesNotMeetItsLookalike) {
  const std::string name = uniqueName("escape");
  ChannelPtr server = newChannel(name + "/", true);
  EXPECT_FALSE(newChannel(name + "%2f", false)->isOpen());
}

// A client that has no descriptor left when it first reads cannot take the
// memory where the server keeps what the socket does not hold: its receive
// ends, without the message, instead of waiting for ever for the part of it
// that lies there.
TEST(ChannelTest, ClientWithoutDescriptorsToSpareDoesNotWaitForWhatItCannotReach) {
  const std::string name = uniqueName("nofds");
  // Longer than any socket of this system holds (the kernel doubles the
  // limit it is asked for).
  std::size_t socketLimit = 4 << 20;
  std::ifstream("/proc/sys/net/core/wmem_max") >> socketLimit;
  const std::size_t size = 2 * socketLimit + (1 << 20);
  ChannelPtr server(zvNewChannel(name.c_str(), static_cast<int>(2 * size), true));
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(go[1]);
    ChannelPtr client = newChannel(name, false);
    char start;
    if (!client->isOpen() || read(go[0], &start, 1) != 1) _exit(3);
    // Every descriptor number this process may use is taken.
    const rlimit few = {16, 16};
    if (setrlimit(RLIMIT_NOFILE, &few) != 0) _exit(4);
    while (dup(0) >= 0) {
    }
    MessagePtr message(client->receive(2000));
    _exit(message ? 2 : 0);
  }
  close(go[0]);
  ASSERT_TRUE(server->accept(-1));
  // Fits the buffer, so it is taken at once; the socket holds only its start.
  TestMessage big("big", std::string(size, 'b'));
  EXPECT_TRUE(server->send(&big));
  ASSERT_EQ(write(go[1], "g", 1), 1);
  close(go[1]);
  int status = 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > limit) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      FAIL() << "the receive still waits";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 2) << "a message read without the part it could not reach";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
