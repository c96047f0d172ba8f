// Round trip of a 10-byte "ICommand" message between two processes: through
// ZvMemoryChannel, and beside it, round by round, through a raw
// SOCK_SEQPACKET socket pair carrying the same three messages (header, type,
// data) each way. The echo end of both is this program, started again with
// an echo argument.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <zvSystem/zvSystem.h>

#include "median.h"

extern char** environ;

namespace {

using zvbench::median;

const char kChannelEcho[] = "--channel-echo";
const char kRawEcho[] = "--raw-echo";

class Command final : public virtual sys::ipc::IMessage {
 public:
  const char* getType() override { return type_; }
  const char* getData() override { return data_; }
  size_t getSize() override { return 10; }

 private:
  const char* type_ = "ICommand";
  const char* data_ = "0123456789";
};

// The raw echo's end of the pair, the only descriptor it inherits.
constexpr int kEchoSocket = 100;

pid_t spawnEcho(const char* role, const std::string& argument, int socket = -1) {
  char* argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(role),
                  const_cast<char*>(argument.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (socket >= 0) posix_spawn_file_actions_adddup2(&actions, socket, kEchoSocket);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int channelEcho(const char* name) {
  std::unique_ptr<sys::ipc::IChannel> channel(zvNewChannel(name, 4096, false));
  for (;;) {
    std::unique_ptr<sys::ipc::IMessage> message(channel->receive(-1));
    if (!message || std::strcmp(message->getType(), "quit") == 0) return 0;
    channel->send(message.get());
  }
}

// The raw exchange: what one send of the channel writes, as three records.
bool rawSend(int socket, const char* type, const char* data, uint64_t size) {
  unsigned char header[16] = {};
  const uint64_t typeLength = std::strlen(type);
  for (int i = 0; i < 8; ++i) {
    header[i] = static_cast<unsigned char>(typeLength >> (8 * i));
    header[8 + i] = static_cast<unsigned char>(size >> (8 * i));
  }
  return send(socket, header, 16, 0) == 16 &&
         send(socket, type, typeLength, 0) == static_cast<ssize_t>(typeLength) &&
         send(socket, data, size, 0) == static_cast<ssize_t>(size);
}

bool rawReceive(int socket, char* type, char* data) {
  unsigned char header[16];
  if (recv(socket, header, 16, 0) != 16) return false;
  return recv(socket, type, 64, 0) >= 0 && recv(socket, data, 64, 0) >= 0;
}

int rawEcho(int socket) {
  char type[64], data[64];
  while (rawReceive(socket, type, data)) rawSend(socket, "ICommand", "0123456789", 10);
  return 0;
}

constexpr int kRoundTripsPerRound = 500;

// Both echo processes run throughout; each benchmark iteration is one round:
// kRoundTripsPerRound round trips through the raw pair, then as many
// through the channel. The counters are the medians of the rounds
// ("raw_us", "channel_us") and of their per-round ratios ("ratio").
void BM_RoundTrip_ChannelBesideRawPair(benchmark::State& state) {
  const std::string name = "zvbench-" + std::to_string(getpid());
  std::unique_ptr<sys::ipc::IChannel> server(zvNewChannel(name.c_str(), 4096, true));
  const pid_t channelEcho = spawnEcho(kChannelEcho, name);
  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
    state.SkipWithError("no socket pair");
    return;
  }
  const pid_t rawEcho = spawnEcho(kRawEcho, std::to_string(kEchoSocket), sockets[1]);
  close(sockets[1]);
  if (channelEcho < 0 || rawEcho < 0 || !server->accept(-1)) {
    state.SkipWithError("no echo process");
    return;
  }
  Command command;
  char type[64], data[64];
  std::vector<double> raws, channels, ratios;
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < kRoundTripsPerRound; ++i) {
      rawSend(sockets[0], "ICommand", "0123456789", 10);
      benchmark::DoNotOptimize(rawReceive(sockets[0], type, data));
    }
    const auto between = std::chrono::steady_clock::now();
    for (int i = 0; i < kRoundTripsPerRound; ++i) {
      server->send(&command);
      std::unique_ptr<sys::ipc::IMessage> reply(server->receive(-1));
      benchmark::DoNotOptimize(reply.get());
    }
    const auto ended = std::chrono::steady_clock::now();
    const double raw = std::chrono::duration<double, std::micro>(between - began).count() / kRoundTripsPerRound;
    const double channel = std::chrono::duration<double, std::micro>(ended - between).count() / kRoundTripsPerRound;
    raws.push_back(raw);
    channels.push_back(channel);
    ratios.push_back(channel / raw);
  }
  state.counters["raw_us"] = median(raws);
  state.counters["channel_us"] = median(channels);
  state.counters["ratio"] = median(ratios);
  struct Quit final : public virtual sys::ipc::IMessage {
    const char* getType() override { return "quit"; }
    const char* getData() override { return ""; }
    size_t getSize() override { return 0; }
  } quit;
  server->send(&quit);
  close(sockets[0]);
  waitpid(channelEcho, nullptr, 0);
  waitpid(rawEcho, nullptr, 0);
}
BENCHMARK(BM_RoundTrip_ChannelBesideRawPair)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], kChannelEcho) == 0) return channelEcho(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], kRawEcho) == 0) return rawEcho(std::atoi(argv[2]));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
