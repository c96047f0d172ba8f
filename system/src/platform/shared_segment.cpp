#include "platform/shared_segment.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/file_lock.h"
#include "platform/segment_lifetime.h"

namespace zv::platform {

namespace {

// Bytes of the object's lock range; see the header.
constexpr off_t kHolders = 0;
constexpr off_t kDetaching = 1;

// Gives a new or abandoned object (of `found` bytes) its size and first
// contents; the caller holds the write lock on kHolders, so nobody else has
// it mapped.
bool initialiseObject(int fd, size_t found, size_t size, void (*initialise)(void*), void** memory) {
  // What an abandoned object held goes first.
  if ((found != 0 && ftruncate(fd, 0) != 0) || ftruncate(fd, static_cast<off_t>(size)) != 0) return false;
  // Reserves the pages now: on a full file system the object is refused
  // here instead of its first write raising SIGBUS.
  int rc;
  do {
    rc = posix_fallocate(fd, 0, static_cast<off_t>(size));
  } while (rc == EINTR);
  if (rc != 0) return false;
  if (!initialise) return true;
  // Kept as the attachment's first view, as its maker maps all of it.
  *memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (*memory == MAP_FAILED) {
    *memory = nullptr;
    return false;
  }
  initialise(*memory);
  return true;
}

}  // namespace

SharedSegment::SharedSegment(std::string name, int fd, size_t size, void* initialised)
    : name_(std::move(name)), fd_(fd), size_(size), initialised_(initialised), holder_(segments::thisProcess()) {
  segments::attached(this);
}

std::unique_ptr<SharedSegment> SharedSegment::attach(const std::string& name, size_t size, size_t minimumSize,
                                                     Open how, void (*initialise)(void*)) {
  segments::sweepWhenDue();
  segments::aboutToAttach();
  const int flags = O_RDWR | O_CLOEXEC | (how == Open::kCreateOrOpen ? O_CREAT : 0);
  // Starts over only when the object was unlinked between the open and the
  // lock, which needs a detach racing this attach: a few rounds are plenty.
  for (int round = 0; round < 64; ++round) {
    const int fd = shm_open(name.c_str(), flags, 0600);
    if (fd < 0) return nullptr;
    bool alone = false;
    if (lockByte(fd, kHolders, F_WRLCK, false)) {
      alone = true;
    } else if (!lockByte(fd, kHolders, F_RDLCK, true)) {
      close(fd);
      return nullptr;
    }
    // Looked at once locked: another user's object is left as it is.
    struct stat status;
    if (fstat(fd, &status) != 0 || status.st_uid != geteuid()) {
      close(fd);
      return nullptr;
    }
    if (status.st_nlink == 0) {
      close(fd);
      continue;
    }
    void* initialised = nullptr;
    if (alone) {
      // Nobody holds the object: it is new, or every holder died without
      // detaching. Either way it does not exist for the original platform.
      const bool ok = how == Open::kCreateOrOpen &&
                      initialiseObject(fd, static_cast<size_t>(status.st_size), size, initialise, &initialised) &&
                      lockByte(fd, kHolders, F_RDLCK, false);
      if (!ok) {
        if (initialised) munmap(initialised, size);
        shm_unlink(name.c_str());
        close(fd);
        return nullptr;
      }
      status.st_size = static_cast<off_t>(size);
    } else if (static_cast<size_t>(status.st_size) < minimumSize) {
      close(fd);
      return nullptr;
    }
    try {
      return std::unique_ptr<SharedSegment>(
          new SharedSegment(name, fd, static_cast<size_t>(status.st_size), initialised));
    } catch (...) {
      // Let go as a detach does: the last holder takes the name with it.
      if (initialised) munmap(initialised, size);
      if (lockByte(fd, kHolders, F_WRLCK, false)) shm_unlink(name.c_str());
      close(fd);
      throw;
    }
  }
  return nullptr;
}

SharedSegment::~SharedSegment() {
  // After letGoAtExit the name may belong to another process's new object.
  const bool held = segments::detaching(this);
  if (held && holder_ == segments::thisProcess()) {
    lockByte(fd_, kDetaching, F_WRLCK, true);
    if (lockByte(fd_, kHolders, F_WRLCK, false)) shm_unlink(name_.c_str());
  }
  segments::detached(this);
}

void SharedSegment::startDetaching() {
  detaching_ = true;
  if (view_) munmap(view_, viewLength_);
  if (initialised_) munmap(initialised_, size_);
  view_ = nullptr;
  initialised_ = nullptr;
}

void SharedSegment::closeFile() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void SharedSegment::letGoAtExit() {
  // One being deleted gives up its hold in its own thread.
  if (letGo_ || detaching_) return;
  letGo_ = true;
  lockByte(fd_, kDetaching, F_WRLCK, true);
  // Another attachment of this process counts like any other holder: the
  // last of them to let go unlinks.
  lockByte(fd_, kHolders, F_UNLCK, false);
  if (lockByte(fd_, kHolders, F_WRLCK, false)) shm_unlink(name_.c_str());
  // Keeping the write lock would hold up attachers until this process has
  // gone; they start over anyway once they see the name unlinked.
  lockByte(fd_, kHolders, F_UNLCK, false);
  lockByte(fd_, kDetaching, F_UNLCK, false);
}

void SharedSegment::holdForChild() {
  if (letGo_ || detaching_ || holder_ != segments::thisProcess()) return;
  const int fd = shm_open(name_.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return;
  // While this attachment holds the object nobody can unlink its name, so
  // the name leads to it; checked all the same.
  struct stat held, found;
  if (fstat(fd_, &held) == 0 && fstat(fd, &found) == 0 && held.st_dev == found.st_dev &&
      held.st_ino == found.st_ino && lockByte(fd, kHolders, F_RDLCK, false)) {
    childHold_ = fd;
  } else {
    close(fd);
  }
}

void SharedSegment::forkedInParent() {
  if (childHold_ >= 0) close(childHold_);
  childHold_ = -1;
}

bool SharedSegment::forkedInChild() {
  if (detaching_) {
    // Its delete, under way in the parent, does not go on here: the
    // parent's open file must not outlive it in the child.
    closeFile();
    return false;
  }
  if (childHold_ < 0) return false;
  // A mapping keeps the open file it was made from, and that file's locks
  // with it: views left on the parent's file would keep the parent's hold
  // (and the detach lock its delete takes) alive for as long as this child
  // runs. They move to the child's own file, in place.
  if (!mapViewsFrom(childHold_)) {
    // Back on the parent's file, where they were; the attachment stays the
    // parent's.
    mapViewsFrom(fd_);
    close(childHold_);
    childHold_ = -1;
    return false;
  }
  // Closing the inherited copy leaves the parent's open file and its locks
  // as they were.
  close(fd_);
  fd_ = childHold_;
  childHold_ = -1;
  holder_ = segments::thisProcess();
  return true;
}

bool SharedSegment::mapViewsFrom(int fd) {
  const auto mapOver = [fd](void* address, size_t length, bool writable) {
    return mmap(address, length, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) ==
           address;
  };
  return (!view_ || mapOver(view_, viewLength_, viewWritable_)) && (!initialised_ || mapOver(initialised_, size_, true));
}

void* SharedSegment::map(size_t length, bool writable) {
  if (view_ || length == 0 || length > size_) return nullptr;
  if (initialised_) {
    void* const initialised = std::exchange(initialised_, nullptr);
    if (writable && length == size_) {
      view_ = initialised;
      viewLength_ = length;
      viewWritable_ = true;
      return view_;
    }
    munmap(initialised, size_);
  }
  void* view = mmap(nullptr, length, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd_, 0);
  if (view == MAP_FAILED) return nullptr;
  view_ = view;
  viewLength_ = length;
  viewWritable_ = writable;
  return view;
}

}  // namespace zv::platform
