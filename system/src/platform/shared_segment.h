// A named POSIX shared-memory object of the calling user, the storage of
// every named kernel object of the layer (mappings, named mutexes, named
// events).
//
// Lifetime. The original platform destroys a named object when the last
// handle to it, in any process, is closed; a shared-memory object instead
// lives until it is unlinked. Each attachment holds a read lock (an
// open-file-description lock, so it goes away with the process however the
// process ends) on byte 0 of the object, through an open file of its own (a
// forked child gets one too, see holdForChild); the last one to detach, the
// one that can turn its read lock into a write lock, unlinks the name. Detaching
// attachments queue on a write lock on byte 1, so two of them cannot both
// see the other and both leave the name behind. An attacher that finds the
// object unlinked under it starts over; one that can take the write lock on
// byte 0 is alone with an object whose holders all died and treats it as
// absent. Objects whose holders all ended without detaching are swept
// (segment_lifetime.h); a process that exits normally lets go of what it
// still holds.
//
// Memory. A new object's pages are reserved when it is made, so an object
// the system cannot hold is refused then, rather than a later access to it
// ending the process with SIGBUS.
//
// Ownership. Objects are created with mode 0600, and an object found under
// the name that belongs to another user is refused.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

namespace zv::platform {

class SharedSegment {
 public:
  enum class Open { kCreateOrOpen, kExistingOnly };

  // Attaches to the object `name` (see objectName), creating it with
  // `size` zero bytes when `how` allows. `initialise`, when given, runs on
  // the new object's memory before any other process can attach. Null when
  // the object is absent (kExistingOnly), smaller than `minimumSize`,
  // another user's, or cannot be made.
  static std::unique_ptr<SharedSegment> attach(const std::string& name, size_t size, size_t minimumSize, Open how,
                                               void (*initialise)(void* memory));
  ~SharedSegment();
  SharedSegment(const SharedSegment&) = delete;
  SharedSegment& operator=(const SharedSegment&) = delete;

  // The object's real size.
  size_t size() const { return size_; }

  // Maps the first `length` bytes, once; null when `length` exceeds the
  // object or the mapping fails. Unmapped by the destructor.
  void* map(size_t length, bool writable);

  // At the process's normal exit: gives up this attachment's hold as the
  // destructor would, unlinking the name when it was the last, but keeps
  // the memory mapped for code that still runs. Only in the process that
  // holds it.
  void letGoAtExit();

  // Deletion, each step run by the holdings under their lock
  // (segment_lifetime.h), so that a fork finds the attachment whole, or
  // going without views and then closed. First: marks it as going and
  // unmaps its views.
  void startDetaching();
  // Last: closes its file.
  void closeFile();

  // Fork. A child shares its parent's open files and so their locks; to
  // hold the object in its own right it needs an open file of its own,
  // holding before the fork, so the object is never unheld in between.
  // Before the fork: opens the object again with a hold for the child.
  void holdForChild();
  // After it, in the parent: closes the child's open file.
  void forkedInParent();
  // After it, in the child: takes the child's open file in place of the one
  // shared with the parent. False when there is none: the attachment is
  // then the parent's, and the child's delete only closes its copy. One the
  // parent was deleting has its file closed here.
  bool forkedInChild();

 private:
  SharedSegment(std::string name, int fd, size_t size, void* initialised);
  // Maps the views again from `fd` at their addresses; false when one
  // could not be.
  bool mapViewsFrom(int fd);

  std::string name_;
  int fd_;
  size_t size_;
  void* view_ = nullptr;
  size_t viewLength_ = 0;
  bool viewWritable_ = false;
  // The writable mapping of the whole object that `initialise` ran on, until
  // map takes it as the view or maps another.
  void* initialised_;
  // Set by letGoAtExit: the hold is given up already.
  bool letGo_ = false;
  // Set by startDetaching: the attachment is being deleted.
  bool detaching_ = false;
  // The process that holds the object through fd_. A forked child that got
  // no open file of its own shares its parent's locks, so its delete closes
  // its copy without giving up the parent's hold.
  pid_t holder_;
  // Between holdForChild and the fork's end: the child's open file.
  int childHold_ = -1;
};

}  // namespace zv::platform
