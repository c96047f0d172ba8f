#include "thread_monitor.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <typeinfo>

#include "thread_registry.h"

namespace {

const char* statusName(int status) {
  switch (status) {
    case CREATED: return "CREATED";
    case RUNNING: return "RUNNING";
    case STOPPING: return "STOPPING";
    case SUSPENDING: return "SUSPENDING";
    case SUSPENDED: return "SUSPENDED";
    case ENDED: return "ENDED";
    default: return "UNKNOWN";
  }
}

// The class name as written in the source, e.g. "EventBus" or "ns::Worker".
std::string kindOf(IThread& thread) {
  const char* mangled = typeid(thread).name();
  int rc = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &rc),
                                                        &std::free);
  return rc == 0 && demangled ? demangled.get() : mangled;
}

}  // namespace

// Both walks run host code (the stream, getStatus, stop) with no lock held;
// see thread_registry.h.
void ThreadMonitor::dumpStatus(std::ostream& out) {
  // A stream that throws, or memory that runs out, ends the report with the
  // stream bad, as a failed write does.
  try {
    report(out);
  } catch (...) {
    try {
      out.setstate(std::ios::badbit);
    } catch (...) {
    }
  }
}

void ThreadMonitor::report(std::ostream& out) {
  ThreadRegistry::Walk walk(ThreadRegistry::instance());
  out << "*** ******** CURRENT THREAD STATUS********* ***" << std::endl;
  walk.forEach([&out](int id, IThread* thread) {
    out << "ID: " << std::to_string(id) << "\tStatus: " << statusName(thread->getStatus()) << "\tKind: " << kindOf(*thread)
        << std::endl;
  });
  out << "*** *************************************** ***" << std::endl;
}

std::size_t ThreadMonitor::count() { return ThreadRegistry::instance().size(); }

void ThreadMonitor::stopAll() {
  // The walk's copy of the registry is the one allocation here; without it
  // nothing is stopped, and nothing is thrown at the caller.
  try {
    ThreadRegistry::Walk walk(ThreadRegistry::instance());
    walk.forEach([](int, IThread* thread) { thread->stop(3000); });
  } catch (const std::bad_alloc&) {
  }
}
