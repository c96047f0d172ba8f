#include <cstdio>
#include <cstring>

#include <zvLogger/zvLogger.h>
#include <zvParser/zvParser.h>
#include <zvSystem/zvSystem.h>
#ifdef ZV_HOST_WITH_JAVA
#include <zvJVParser/convert.h>
#endif

int main() {
  ZvHandle mutex = zvCreateMutex();
  const bool locked = zvWaitForMutex(mutex, -1) && zvReleaseMutex(mutex) && zvCloseMutex(mutex);
  const int first = zvNextUniqueID();
  std::printf("%s %s %d\n", zvBuildId(), zvLibVersion(), first);
  // An event reaches the root logger, which has no appender yet.
  const bool logged = sendAndDisposeMsg(nullptr, newEventFrm(INFO, "host %d", first));
  ICommand* command = newCommand("host", "value");
  const bool built = command != nullptr && std::strcmp(command->getSubkind(), "host") == 0;
  delete command;
#ifdef ZV_HOST_WITH_JAVA
  // Without a virtual machine there is nothing to convert: a null tree stays null.
  const bool bridged = zvConvertCommandToJava(nullptr, nullptr, nullptr) == nullptr;
#else
  const bool bridged = true;
#endif
  return locked && logged && built && bridged && first == 1 && std::strcmp(zvLibVersion(), "3.00.0") == 0 ? 0 : 1;
}
