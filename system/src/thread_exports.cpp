// Registry, monitor and running-test exports.
#include <zvSystem/thread.h>

#include "boundary.h"
#include "platform/platform.h"
#include "thread_monitor.h"
#include "thread_registry.h"

namespace platform = zv::platform;

int zvRegisterThread(IThread* thread) {
  // 0 when the registry had no room for the entry.
  return zv::failsQuietly(
      [&] {
        ThreadRegistry::instance().insert(thread);
        return 1;
      },
      0);
}

int zvReleaseThread(IThread* thread) {
  ThreadRegistry::instance().remove(thread);
  return 1;
}

IThread* zvGetCurrentThread() { return ThreadRegistry::instance().lookupCaller(); }

int zvGetCurrentThreadId() {
  const int osId = platform::currentThreadId();
  IThread* thread = ThreadRegistry::instance().lookup(osId);
  return thread ? thread->getId() : osId;
}

IThreadMonitor* zvNewThreadMonitor() {
  return zv::failsQuietly([]() -> IThreadMonitor* { return new ThreadMonitor; }, nullptr);
}

bool zvIsThreadRunning(int threadId) { return platform::isThreadRunning(threadId); }

bool zvIsProcessRunning(int processId) { return platform::isProcessRunning(processId); }

bool zvIsThreadInProcessRunning(int processId, int threadId) {
  return platform::isProcessRunning(processId) && platform::isThreadRunning(threadId);
}
