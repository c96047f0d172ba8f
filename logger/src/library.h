// The library's process-wide state and the gate that keeps it from being used
// while, or after, it is torn down at process exit.
#pragma once

namespace zv {

class LoggerRoot;
class AppenderCreator;

// Held for the span of one call into the library's shared state. While any
// is held the state is not torn down; once tear-down has begun, a new one
// finds nothing (null) and the call does the harmless thing instead: the
// event is deleted, nothing is registered, nothing is written.
class LibraryUse {
 public:
  LibraryUse();
  ~LibraryUse();
  LibraryUse(const LibraryUse&) = delete;
  LibraryUse& operator=(const LibraryUse&) = delete;

  LoggerRoot* loggerRoot() const { return loggerRoot_; }
  AppenderCreator* creator() const { return creator_; }

 private:
  LoggerRoot* loggerRoot_;
  AppenderCreator* creator_;
};

// Called by the constructors while the library loads, so that the root
// logger and the built-in factories can register while the state is built.
void publish(LoggerRoot* loggerRoot);
void publish(AppenderCreator* creator);

}  // namespace zv
