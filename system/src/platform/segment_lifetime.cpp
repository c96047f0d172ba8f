#include "platform/segment_lifetime.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// This process's attachments and record. Never destroyed: attachments may
// be deleted by static destructors that run after the exit handler.
struct Holdings {
  SharedMutex lock;
  std::unordered_set<SharedSegment*> segments;
  int recordFd = -1;
  pid_t recordProcess = 0;
  std::string recordName;
  bool exitHandlerInstalled = false;
};

Holdings& holdings() {
  static Holdings* const instance = new Holdings;
  return *instance;
}

// The names in kDirectory that start with one of `prefixes`.
std::vector<std::string> namesStartingWith(std::initializer_list<const char*> prefixes) {
  std::vector<std::string> names;
  // Closed also when a name cannot be stored.
  const std::unique_ptr<DIR, int (*)(DIR*)> directory(opendir(kDirectory), closedir);
  if (!directory) return names;
  while (const dirent* entry = readdir(directory.get())) {
    for (const char* prefix : prefixes) {
      if (startsWith(entry->d_name, prefix)) {
        names.push_back(std::string("/") + entry->d_name);
        break;
      }
    }
  }
  return names;
}

// Makes this process's record, once per process; the caller holds the
// lock. A sweeper that takes a record's lock before its maker does unlinks
// it: the maker sees that and makes another.
void makeRecord(Holdings& held) {
  const pid_t self = getpid();
  if (held.recordFd >= 0 && held.recordProcess == self) return;
  if (held.recordFd >= 0) {
    // A forked child: the record and the attachments it inherited are its
    // parent's, whose locks it shares and must not give up.
    close(held.recordFd);
    held.segments.clear();
  }
  held.recordFd = -1;
  for (int round = 0; round < 16; ++round) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char name[64];
    std::snprintf(name, sizeof name, "/%s%d.%llx", kRecordPrefix, static_cast<int>(self),
                  static_cast<unsigned long long>(now.tv_sec) * 1000000000ull + now.tv_nsec + round);
    const int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    struct stat status;
    if (lockByte(fd, kHolders, F_WRLCK, false) && fstat(fd, &status) == 0 && status.st_nlink > 0) {
      held.recordFd = fd;
      held.recordProcess = self;
      held.recordName = name;
      return;
    }
    close(fd);
  }
}

void letGoOfEverything() {
  {
    Holdings& held = holdings();
    const ExclusiveHold hold(held.lock);
    if (held.recordProcess != getpid()) return;
    for (SharedSegment* segment : held.segments) segment->letGoAtExit();
    held.segments.clear();
    shm_unlink(held.recordName.c_str());
    close(held.recordFd);
    held.recordFd = -1;
  }
  // What killed children of this process left goes now rather than at the
  // user's next attach.
  sweepIfAHolderDied();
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

bool detached(SharedSegment* segment) {
  Holdings& held = holdings();
  const ExclusiveHold hold(held.lock);
  return held.segments.erase(segment) == 1;
}

void sweepIfAHolderDied() {
  std::string own;
  {
    Holdings& held = holdings();
    const ExclusiveHold hold(held.lock);
    own = held.recordName;
  }
  // Records whose maker has ended; their locks are kept until the sweep is
  // done, so a second sweeper skips them.
  std::vector<std::pair<std::string, int>> ended;
  for (const std::string& record : namesStartingWith({kRecordPrefix})) {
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
  if (ended.empty()) return;
  for (const std::string& object : namesStartingWith({kObjectPrefixes[0], kObjectPrefixes[1], kObjectPrefixes[2]}))
    sweepObject(object);
  for (const auto& [record, fd] : ended) {
    shm_unlink(record.c_str());
    close(fd);
  }
}

}  // namespace zv::platform::segments
