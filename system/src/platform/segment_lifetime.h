// Named objects go when nobody holds them any more, however their holders
// ended: at a normal exit a process lets go of every object it still holds,
// and the objects of a process that was killed, or ended without running
// its exit handlers, are swept by a later process of the same user that
// holds objects: at its first attach or its normal exit, or at a later
// attach of one already running.
//
// A process that holds objects keeps a process record, a shared-memory
// object "zv.proc.<pid>.<nonce>" on which it holds a write lock (an
// open-file-description lock, which dies with the process). A record whose
// lock is free marks a process that ended holding objects: a sweep unlinks
// every object of the layer that no attachment holds, then the record. A
// sweep lists the directory and tests the lock of every record, so it runs
// at the first attach of each process, at each normal exit, and in between
// only as often as the attaches can pay for (sweepWhenDue).
//
// A child forked without exec holds what its parent held at the fork in its
// own right, with a record of its own: the parent's exit or delete does not
// take an object from under it, nor the child's from under the parent.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace zv::platform {

class SharedSegment;

namespace segments {

// This process's id, without a system call; a forked child gets its own.
pid_t thisProcess();
// Makes this process's record before it takes its first hold of an object,
// so that a process killed at any point after that leaves a record saying so.
void aboutToAttach();
// Registers a new attachment of this process, after aboutToAttach.
void attached(SharedSegment* segment);
// Starts deleting it: its views go (SharedSegment::startDetaching); false
// when the process's exit has let go of it already.
bool detaching(SharedSegment* segment);
// Ends its delete: unregisters it and closes its file.
void detached(SharedSegment* segment);
// Sweeps when a record shows that a holding process has ended: the records
// listed (every entry of the directory), for the schedule below.
size_t sweep();
// Sweeps at a process's first attach, and later at most once a second and
// only as often as the attaches in between pay for at a fixed number of
// directory entries each: O(1) amortised per attach, however many objects
// and records there are.
void sweepWhenDue();

}  // namespace segments
}  // namespace zv::platform
