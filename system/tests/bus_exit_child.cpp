// Leaves main with buses still delivering and events still queued, so that
// the process exits while dispatcher threads run. Exits 0 if nothing
// crashes on the way out.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <zvSystem/zvSystem.h>

namespace {

using namespace sys::eventbus;

std::atomic<long> delivered{0};

class SlowListener : public IEventListener {
 public:
  void onEvent(const char*, IBusEvent*) override {
    delivered.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
};

class Payload : public IBusEvent {
 public:
  std::string text = std::string(64, 'x');
};

// A host's own static objects: torn down by the exit while the dispatcher
// may be delivering to them. The connection goes first (it was made last)
// and, by leaving the bus, waits for a delivery in progress.
SlowListener staticListener;
std::unique_ptr<IBusConnection> staticConnection;

}  // namespace

int main() {
  constexpr int kBuses = 3;
  constexpr int kEvents = 2000;
  IEventBus* first = zvGetEventBus("exit.0");
  staticConnection.reset(zvNewBusConnection(first));
  staticConnection->subscribe("t", &staticListener);
  for (int b = 0; b < kBuses; ++b) {
    IEventBus* bus = zvGetEventBus(("exit." + std::to_string(b)).c_str());
    // Never deleted: the bus still refers to them when the process ends.
    for (int c = 0; c < 2; ++c) zvNewBusConnection(bus)->subscribe("t", new SlowListener);
    for (int e = 0; e < kEvents; ++e) bus->send(nullptr, "topic", new Payload, false);
  }
  // Wait for deliveries to be under way, then leave with most still queued.
  while (delivered.load() < 10) std::this_thread::yield();
  return 0;
}
