// Named mutexes: robust, process-shared pthread mutexes in shared memory, so
// the kernel hands one whose owner died, in any process, to the next waiter.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/mutex_object.h"
#include "platform/named.h"
#include "platform/object_name.h"
#include "platform/robust_mutex.h"

namespace zv::platform {

namespace {

bool isLiveThreadOfThisProcess(int thread) { return thread > 0 && syscall(SYS_tgkill, getpid(), thread, 0) == 0; }

class NamedMutex final : public MutexObject {
 public:
  NamedMutex(std::unique_ptr<SharedSegment> segment, pthread_mutex_t* mutex)
      : MutexObject(mutex, kNotCached, kLinkTracked), segment_(std::move(segment)) {}

  ~NamedMutex() override {
    // A live owner that locked the mutex through this mapping has it linked
    // in its robust list at this mapping's address; unmapping it would break
    // that list. Closing an owned mutex is the caller's error: keep the
    // mapping then. Owners that locked through another handle's mapping
    // need nothing of this one.
    const int owner = mutex_->__data.__owner;
    if (owner == linkedThread() && isLiveThreadOfThisProcess(owner)) static_cast<void>(segment_.release());
  }

 private:
  std::unique_ptr<SharedSegment> segment_;
};

void initialiseMutex(void* memory) { initRobustMutex(static_cast<pthread_mutex_t*>(memory), true); }

}  // namespace

ZvHandle createNamedMutex(const char* name) {
  auto segment = SharedSegment::attach(objectName("/zv.mtx.", name, kSharedMemoryNameLength), sizeof(pthread_mutex_t),
                                       sizeof(pthread_mutex_t), SharedSegment::Open::kCreateOrOpen,
                                       initialiseMutex);
  if (!segment) return nullptr;
  void* memory = segment->map(sizeof(pthread_mutex_t), true);
  if (!memory) return nullptr;
  return HandleTable::instance().insert(
      std::make_shared<NamedMutex>(std::move(segment), static_cast<pthread_mutex_t*>(memory)));
}

}  // namespace zv::platform
