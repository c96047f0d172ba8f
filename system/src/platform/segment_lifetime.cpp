#include "platform/segment_lifetime.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/file_lock.h"
#include "platform/shared_mutex.h"
#include "platform/shared_segment.h"

namespace zv::platform::segments {

namespace {

// Where shm_open keeps its objects.
constexpr char kDirectory[] = "/dev/shm";
constexpr char kRecordPrefix[] = "zv.proc.";
// The objects of the layer; the pipes' sockets vanish with their
// descriptors and need no sweep.
constexpr const char* kObjectPrefixes[] = {"zv.map.", "zv.mtx.", "zv.evt."};

// Bytes of an object's lock range (shared_segment.cpp).
constexpr off_t kHolders = 0;
constexpr off_t kDetaching = 1;

// Sweeps after the first attach of a process come at most this often, and
// only once the attaches since the last one could pay, at this many entries
// each, for listing as many entries as the last sweep found.
constexpr long long kSweepIntervalNanoseconds = 1000000000;
constexpr size_t kEntriesPerAttach = 16;

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

long long monotonicNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// A record's name, "/zv.proc.<pid>.<nonce>" and its NUL.
using RecordName = std::array<char, 64>;

// This process's attachments and record. Never destroyed: attachments may
// be deleted by static destructors that run after the exit handler.
struct Holdings {
  // Innermost: nothing else of the layer is taken while it is held. It is
  // held across fork(), so that the child finds the holdings whole.
  SharedMutex lock;
  std::unordered_set<SharedSegment*> segments;
  int recordFd = -1;
  pid_t recordProcess = 0;
  // Names are kept in place: the fork handlers must not allocate.
  RecordName recordName = {};
  bool exitHandlerInstalled = false;
  // During a fork: the child's record, made by the parent.
  int childRecordFd = -1;
  RecordName childRecordName = {};
  // When the next sweep is due (sweepWhenDue).
  bool swept = false;
  long long lastSweep = 0;
  size_t attachesSinceSweep = 0;
  size_t entriesAtLastSweep = 0;
};

void beforeFork();
void afterForkInParent();
void afterForkInChild();

// Set before the fork handlers can run, and by the child's.
std::atomic<pid_t> cachedProcess{0};

Holdings& holdings() {
  // The handlers are installed only once the holdings are made: a set-up
  // that throws is tried again at the next call, and handlers installed
  // twice would take the lock twice before a fork.
  static Holdings* const instance = [] {
    Holdings* made = new Holdings;
    cachedProcess.store(getpid());
    pthread_atfork(beforeFork, afterForkInParent, afterForkInChild);
    return made;
  }();
  return *instance;
}

// The names in kDirectory that start with one of `prefixes`; `entries`,
// when given, counts every entry listed.
std::vector<std::string> namesStartingWith(std::initializer_list<const char*> prefixes,
                                           size_t* entries = nullptr) {
  std::vector<std::string> names;
  // Closed also when a name cannot be stored.
  const std::unique_ptr<DIR, int (*)(DIR*)> directory(opendir(kDirectory), closedir);
  if (!directory) return names;
  while (const dirent* entry = readdir(directory.get())) {
    if (entries) ++*entries;
    for (const char* prefix : prefixes) {
      if (startsWith(entry->d_name, prefix)) {
        names.push_back(std::string("/") + entry->d_name);
        break;
      }
    }
  }
  return names;
}

// A new process record, its lock taken: the descriptor, or -1. A sweeper
// that takes a record's lock before its maker does unlinks it: the maker
// sees that and makes another.
int newRecord(RecordName* name) {
  for (int round = 0; round < 16; ++round) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::snprintf(name->data(), name->size(), "/%s%d.%llx", kRecordPrefix, static_cast<int>(thisProcess()),
                  static_cast<unsigned long long>(now.tv_sec) * 1000000000ull + now.tv_nsec + round);
    const int fd = shm_open(name->data(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    struct stat status;
    if (lockByte(fd, kHolders, F_WRLCK, false) && fstat(fd, &status) == 0 && status.st_nlink > 0) return fd;
    close(fd);
  }
  return -1;
}

// Makes this process's record, once per process; the caller holds the lock.
void makeRecord(Holdings& held) {
  const pid_t self = thisProcess();
  if (held.recordFd >= 0 && held.recordProcess == self) return;
  if (held.recordFd >= 0) {
    // A child made without the fork handlers: the record and the
    // attachments it inherited are its parent's, whose locks it shares and
    // must not give up.
    close(held.recordFd);
    held.segments.clear();
  }
  held.recordFd = newRecord(&held.recordName);
  held.recordProcess = held.recordFd >= 0 ? self : 0;
}

// A forked child holds what its parent holds in its own right: before the
// fork the parent makes the child's record and opens every object again
// for it; after it, the parent closes those and the child takes them in
// place of the open files it shares with the parent. A child whose record
// could not be made gets no holds of its own.
void beforeFork() {
  Holdings& held = holdings();
  held.lock.lock();
  if (held.recordProcess != thisProcess() || held.segments.empty()) return;
  held.childRecordFd = newRecord(&held.childRecordName);
  if (held.childRecordFd < 0) return;
  for (SharedSegment* segment : held.segments) segment->holdForChild();
}

void afterForkInParent() {
  Holdings& held = holdings();
  // When the fork failed, the child's record is left without its lock and
  // the next sweep removes it.
  if (held.childRecordFd >= 0) close(held.childRecordFd);
  held.childRecordFd = -1;
  for (SharedSegment* segment : held.segments) segment->forkedInParent();
  held.lock.unlock();
}

void afterForkInChild() {
  cachedProcess.store(getpid());
  Holdings& held = holdings();
  // The parent's record must not look alive for as long as the child runs.
  if (held.recordFd >= 0) close(held.recordFd);
  held.recordFd = held.childRecordFd;
  held.recordName = held.childRecordName;
  held.recordProcess = held.recordFd >= 0 ? thisProcess() : 0;
  held.childRecordFd = -1;
  for (auto it = held.segments.begin(); it != held.segments.end();) {
    if ((*it)->forkedInChild()) {
      ++it;
    } else {
      it = held.segments.erase(it);
    }
  }
  held.lock.unlock();
}

void letGoOfEverything() {
  {
    Holdings& held = holdings();
    const ExclusiveHold hold(held.lock);
    if (held.recordProcess != thisProcess()) return;
    for (SharedSegment* segment : held.segments) segment->letGoAtExit();
    held.segments.clear();
    shm_unlink(held.recordName.data());
    close(held.recordFd);
    held.recordFd = -1;
  }
  // What killed children of this process left goes now rather than at the
  // user's next attach; without the memory to list it, a later attach of
  // another process sweeps it. An exception must not leave an exit handler.
  try {
    sweep();
  } catch (const std::bad_alloc&) {
  }
}

// Unlinks `name` when no attachment holds it. An attacher that opened it
// before the unlink sees it unlinked once it gets its lock and starts over.
void sweepObject(const std::string& name) {
  const int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return;
  struct stat status;
  // A detaching holder decides for itself.
  if (fstat(fd, &status) == 0 && status.st_uid == geteuid() && lockByte(fd, kDetaching, F_WRLCK, false) &&
      lockByte(fd, kHolders, F_WRLCK, false) && fstat(fd, &status) == 0 && status.st_nlink > 0) {
    shm_unlink(name.c_str());
  }
  close(fd);
}

}  // namespace

pid_t thisProcess() {
  holdings();
  return cachedProcess.load(std::memory_order_relaxed);
}

void aboutToAttach() {
  Holdings& held = holdings();
  const ExclusiveHold hold(held.lock);
  makeRecord(held);
  if (!held.exitHandlerInstalled) {
    held.exitHandlerInstalled = std::atexit(letGoOfEverything) == 0;
  }
}

void attached(SharedSegment* segment) {
  Holdings& held = holdings();
  const ExclusiveHold hold(held.lock);
  held.segments.insert(segment);
}

// Both steps of a delete run under the lock, so a fork comes before,
// between or after them: the child never inherits a view or an open file
// of the delete without knowing of it (afterForkInChild closes the file).
bool detaching(SharedSegment* segment) {
  Holdings& held = holdings();
  const ExclusiveHold hold(held.lock);
  segment->startDetaching();
  return held.segments.count(segment) == 1;
}

void detached(SharedSegment* segment) {
  Holdings& held = holdings();
  const ExclusiveHold hold(held.lock);
  held.segments.erase(segment);
  segment->closeFile();
}

size_t sweep() {
  std::string own;
  {
    Holdings& held = holdings();
    const ExclusiveHold hold(held.lock);
    own = held.recordName.data();
  }
  // Records whose maker has ended; their locks are kept until the sweep is
  // done, so a second sweeper skips them.
  size_t entries = 0;
  std::vector<std::pair<std::string, int>> ended;
  for (const std::string& record : namesStartingWith({kRecordPrefix}, &entries)) {
    if (record == own) continue;
    const int fd = shm_open(record.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) continue;
    struct stat status;
    if (fstat(fd, &status) == 0 && status.st_uid == geteuid() && lockByte(fd, kHolders, F_WRLCK, false)) {
      ended.emplace_back(record, fd);
    } else {
      close(fd);
    }
  }
  if (ended.empty()) return entries;
  for (const std::string& object : namesStartingWith({kObjectPrefixes[0], kObjectPrefixes[1], kObjectPrefixes[2]}))
    sweepObject(object);
  for (const auto& [record, fd] : ended) {
    shm_unlink(record.c_str());
    close(fd);
  }
  return entries;
}

void sweepWhenDue() {
  Holdings& held = holdings();
  {
    const ExclusiveHold hold(held.lock);
    ++held.attachesSinceSweep;
    const long long now = monotonicNanoseconds();
    if (held.swept && (now - held.lastSweep < kSweepIntervalNanoseconds ||
                       held.attachesSinceSweep * kEntriesPerAttach < held.entriesAtLastSweep)) {
      return;
    }
    held.swept = true;
    held.lastSweep = now;
    held.attachesSinceSweep = 0;
  }
  const size_t entries = sweep();
  const ExclusiveHold hold(held.lock);
  held.entriesAtLastSweep = entries;
}

}  // namespace zv::platform::segments
