#include "library.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "appender_creator.h"
#include "logger_root.h"

namespace zv {
namespace {

// Plain atomics with constant initialisation: valid before the library's
// constructors run and after its destructors have run.
std::atomic<LoggerRoot*> g_loggerRoot{nullptr};
std::atomic<AppenderCreator*> g_creator{nullptr};
std::atomic<bool> g_closed{false};
std::atomic<int> g_users{0};
// The thread that tears the state down still reaches it.
thread_local bool t_tearingDown = false;

// Threads still inside a call at exit get this long to leave it.
constexpr auto kDrainLimit = std::chrono::seconds(2);

bool drainUsers() {
  const auto limit = std::chrono::steady_clock::now() + kDrainLimit;
  while (g_users.load() != 0) {
    if (std::chrono::steady_clock::now() >= limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Builds the state at load (loggers first, then the appender factories) and
// tears it down at unload in the reverse order.
class Library {
 public:
  Library() {
    loggerRoot_ = std::make_unique<LoggerRoot>();
    creator_ = std::make_unique<AppenderCreator>();
  }

  ~Library() {
    // Threads still logging now (bus dispatchers, host threads) either got in
    // before the gate closed, and are waited for, or find it closed.
    g_closed.store(true);
    if (!drainUsers()) {
      // Someone is stuck inside a call: leave everything in place rather
      // than free what it uses. Every entry was flushed when written.
      (void)loggerRoot_.release();
      (void)creator_.release();
      return;
    }
    t_tearingDown = true;
    creator_.reset();
    loggerRoot_.reset();
    t_tearingDown = false;
    g_creator.store(nullptr);
    g_loggerRoot.store(nullptr);
  }

  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

 private:
  std::unique_ptr<LoggerRoot> loggerRoot_;
  std::unique_ptr<AppenderCreator> creator_;
};

Library g_library;

}  // namespace

LibraryUse::LibraryUse() : loggerRoot_(nullptr), creator_(nullptr) {
  // Announce first, then look: tear-down closes first, then counts, so one
  // of the two sees the other.
  g_users.fetch_add(1);
  if (!g_closed.load() || t_tearingDown) {
    loggerRoot_ = g_loggerRoot.load();
    creator_ = g_creator.load();
  }
}

LibraryUse::~LibraryUse() { g_users.fetch_sub(1); }

void publish(LoggerRoot* loggerRoot) { g_loggerRoot.store(loggerRoot); }
void publish(AppenderCreator* creator) { g_creator.store(creator); }

}  // namespace zv
