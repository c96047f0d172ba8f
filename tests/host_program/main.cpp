#include <cstdio>
#include <cstring>

#include <zvLogger/zvLogger.h>
#include <zvSystem/zvSystem.h>

int main() {
  ZvHandle mutex = zvCreateMutex();
  const bool locked = zvWaitForMutex(mutex, -1) && zvReleaseMutex(mutex) && zvCloseMutex(mutex);
  const int first = zvNextUniqueID();
  std::printf("%s %s %d\n", zvBuildId(), zvLibVersion(), first);
  // An event reaches the root logger, which has no appender yet.
  const bool logged = sendAndDisposeMsg(nullptr, newEventFrm(INFO, "host %d", first));
  return locked && logged && first == 1 && std::strcmp(zvLibVersion(), "3.00.0") == 0 ? 0 : 1;
}
