// Unnamed mutexes.
#include <mutex>
#include <vector>

#include "platform/handles.h"
#include "platform/mutex_object.h"
#include "platform/platform.h"
#include "platform/robust_mutex.h"

namespace zv::platform {

namespace {

// A mutex alone on its cache line: mutexes made one after another are often
// used by different threads, which would otherwise slow each other down.
struct alignas(64) MutexLine {
  pthread_mutex_t mutex;
};

class Mutex final : public MutexObject {
 public:
  // Separate from the object so it can outlive it (see the destructor).
  Mutex() : MutexObject(&(new MutexLine)->mutex, kCacheable) {}
  ~Mutex() override;

  bool init() { return initRobustMutex(mutex_, false); }
};

// Keeps the memory of mutexes closed while another thread owns them (see
// destroyRobustMutex). Closing an owned mutex is the caller's error; this
// turns its consequence from memory corruption into a small leak.
void keepForever(pthread_mutex_t* mutex) {
  static std::mutex guard;
  static auto* kept = new std::vector<pthread_mutex_t*>;
  std::lock_guard<std::mutex> hold(guard);
  // Kept only to be found by leak checkers: without room it is simply lost.
  try {
    kept->push_back(mutex);
  } catch (...) {
  }
}

Mutex::~Mutex() {
  if (destroyRobustMutex(mutex_))
    delete reinterpret_cast<MutexLine*>(mutex_);
  else
    keepForever(mutex_);
}

}  // namespace

ZvHandle createMutex() {
  auto mutex = std::make_shared<Mutex>();
  if (!mutex->init()) return nullptr;
  return HandleTable::instance().insert(std::move(mutex));
}

WaitResult waitMutex(ZvHandle handle, int milliseconds) {
  auto mutex = HandleTable::instance().peek<MutexObject>(handle);
  if (!mutex) return WaitResult::kFailed;
  const WaitResult result = lockRobustMutex(mutex->get(), milliseconds);
  if (mutex->tracksLink() && (result == WaitResult::kSignaled || result == WaitResult::kAbandoned))
    mutex->noteLocked();
  return result;
}

bool releaseMutex(ZvHandle handle) {
  auto mutex = HandleTable::instance().peek<MutexObject>(handle);
  if (!mutex) return false;
  if (mutex->tracksLink()) mutex->noteReleasing();
  return unlockRobustMutex(mutex->get());
}

pthread_mutex_t* robustMutexOf(ZvHandle handle, std::shared_ptr<void>* keep) {
  auto mutex = HandleTable::instance().get<MutexObject>(handle);
  if (!mutex) return nullptr;
  *keep = mutex;
  return mutex->get();
}

bool closeMutex(ZvHandle handle) { return HandleTable::instance().remove(handle, Kind::kMutex) != nullptr; }

}  // namespace zv::platform
