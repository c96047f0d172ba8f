// Started by the thread tests: prints buffered text, kills a ZvThread, then
// leaves main through pthread_exit. The text shows only if the process ends
// through exit(), as it does when no thread was killed.
#include <pthread.h>

#include <atomic>
#include <cstdio>

#include <zvSystem/sync.h>
#include <zvSystem/thread.h>

namespace {

class Idle final : public ZvThread {
 public:
  std::atomic<bool> up{false};

 protected:
  void run() override {
    up.store(true);
    for (;;) zvSleep(1);
  }
  void setStatus(int code) override { status_.store(code); }
};

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
  std::fputs("buffered text\n", stdout);
  auto* thread = new Idle;
  thread->start(false);
  while (!thread->up.load()) {
  }
  thread->kill();
  pthread_exit(nullptr);
}
