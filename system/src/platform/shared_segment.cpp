#include "platform/shared_segment.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zv::platform {

namespace {

// Bytes of the object's lock range; see the header.
constexpr off_t kHolders = 0;
constexpr off_t kDetaching = 1;

bool lockByte(int fd, off_t byte, short type, bool wait) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  int rc;
  do {
    rc = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
  } while (rc == -1 && errno == EINTR);
  return rc == 0;
}

// Gives a new or abandoned object its size and first contents; the caller
// holds the write lock on kHolders, so nobody else has it mapped.
bool initialiseObject(int fd, size_t size, void (*initialise)(void*)) {
  if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) return false;
  if (!initialise) return true;
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) return false;
  initialise(memory);
  munmap(memory, size);
  return true;
}

}  // namespace

std::unique_ptr<SharedSegment> SharedSegment::attach(const std::string& name, size_t size, size_t minimumSize,
                                                     Open how, void (*initialise)(void*)) {
  const int flags = O_RDWR | O_CLOEXEC | (how == Open::kCreateOrOpen ? O_CREAT : 0);
  // Starts over only when the object was unlinked between the open and the
  // lock, which needs a detach racing this attach: a few rounds are plenty.
  for (int round = 0; round < 64; ++round) {
    const int fd = shm_open(name.c_str(), flags, 0600);
    if (fd < 0) return nullptr;
    struct stat status;
    bool alone = false;
    if (fstat(fd, &status) != 0 || status.st_uid != geteuid()) {
      close(fd);
      return nullptr;
    }
    if (lockByte(fd, kHolders, F_WRLCK, false)) {
      alone = true;
    } else if (!lockByte(fd, kHolders, F_RDLCK, true)) {
      close(fd);
      return nullptr;
    }
    if (fstat(fd, &status) != 0) {
      close(fd);
      return nullptr;
    }
    if (status.st_nlink == 0) {
      close(fd);
      continue;
    }
    if (alone) {
      // Nobody holds the object: it is new, or every holder died without
      // detaching. Either way it does not exist for the original platform.
      const bool ok = how == Open::kCreateOrOpen && initialiseObject(fd, size, initialise) &&
                      lockByte(fd, kHolders, F_RDLCK, false);
      if (!ok) {
        shm_unlink(name.c_str());
        close(fd);
        return nullptr;
      }
      status.st_size = static_cast<off_t>(size);
    } else if (static_cast<size_t>(status.st_size) < minimumSize) {
      close(fd);
      return nullptr;
    }
    return std::unique_ptr<SharedSegment>(new SharedSegment(name, fd, static_cast<size_t>(status.st_size)));
  }
  return nullptr;
}

SharedSegment::~SharedSegment() {
  if (view_) munmap(view_, viewLength_);
  lockByte(fd_, kDetaching, F_WRLCK, true);
  if (lockByte(fd_, kHolders, F_WRLCK, false)) shm_unlink(name_.c_str());
  close(fd_);
}

void* SharedSegment::map(size_t length, bool writable) {
  if (view_ || length == 0 || length > size_) return nullptr;
  void* view = mmap(nullptr, length, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd_, 0);
  if (view == MAP_FAILED) return nullptr;
  view_ = view;
  viewLength_ = length;
  return view;
}

}  // namespace zv::platform
