// Ids of the calling thread and process, sleeping, and running tests by id.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/deadline.h"
#include "platform/platform.h"

namespace zv::platform {

__thread int tlsThreadId __attribute__((tls_model("initial-exec"))) = 0;

namespace {

void forgetThreadIdInChild() { tlsThreadId = 0; }

// Registered before any handler of atFork's callers, so that theirs read
// the child's own id.
void forgetThreadIdInChildren() {
  static const bool registered = pthread_atfork(nullptr, nullptr, forgetThreadIdInChild) == 0;
  (void)registered;
}

struct ForkHandler {
  ForkHandler() { forgetThreadIdInChildren(); }
} forkHandler;

struct TaskStatus {
  char state = 0;
  int tgid = 0;
  int threads = 0;
};

// One line of a task's status file.
void readStatusLine(const char* at, TaskStatus* status) {
  if (std::strncmp(at, "State:", 6) == 0)
    std::sscanf(at + 6, " %c", &status->state);
  else if (std::strncmp(at, "Tgid:", 5) == 0)
    std::sscanf(at + 5, "%d", &status->tgid);
  else if (std::strncmp(at, "Threads:", 8) == 0)
    std::sscanf(at + 8, "%d", &status->threads);
}

// Reads /proc/<id>/status, which exists for every thread id of the system
// (not only for process ids), whole: lines such as Groups: have no bound,
// and the fields wanted may come after them. Only the start of each line is
// kept, so nothing is allocated and the answer cannot fail. False when there
// is no such task.
bool readTaskStatus(int id, TaskStatus* status) {
  if (id <= 0) return false;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", id);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char line[64];
  size_t used = 0;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (chunk[i] == '\n') {
        line[used] = '\0';
        readStatusLine(line, status);
        used = 0;
      } else if (used < sizeof line - 1) {
        line[used++] = chunk[i];
      }
    }
  }
  close(fd);
  line[used] = '\0';
  readStatusLine(line, status);
  return status->state != 0;
}

bool hasEnded(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

}  // namespace

void atFork(void (*prepare)(), void (*parent)(), void (*child)()) {
  forgetThreadIdInChildren();
  pthread_atfork(prepare, parent, child);
}

int readThreadId() {
  tlsThreadId = static_cast<int>(syscall(SYS_gettid));
  return tlsThreadId;
}

int currentProcessId() { return static_cast<int>(getpid()); }

void sleepMilliseconds(int milliseconds) {
  if (milliseconds < 0) {
    for (;;) pause();
  }
  // Only gives up the time slice: a timed sleep of 0 would still last the
  // timer slack, some 50 microseconds.
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  const Deadline deadline(milliseconds);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline.when(), nullptr) == EINTR) {
  }
}

bool isThreadRunning(int threadId) {
  TaskStatus status;
  return readTaskStatus(threadId, &status) && !hasEnded(status.state);
}

bool isProcessRunning(int processId) {
  TaskStatus status;
  if (!readTaskStatus(processId, &status) || status.tgid != processId) return false;
  // A process whose first thread returned still runs while others do.
  return !hasEnded(status.state) || status.threads > 1;
}

}  // namespace zv::platform
