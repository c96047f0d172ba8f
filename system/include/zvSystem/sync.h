// Mutexes, events and semaphores behind opaque handles, with thread-aware
// locking for mutexes.
#pragma once

#include <zvSystem/export.h>

// Opaque, pointer-sized handle of a mutex, event or semaphore. Null names no
// object. The caller owns each handle and closes it with the matching close
// function; a closed or made-up handle is refused, never dereferenced.
typedef void* ZvHandle;

extern "C" {

// A new unnamed mutex, not owned, recursive for its owner. Null on failure.
ZV_SYSTEM_EXPORT ZvHandle zvCreateMutex();

// Thread-aware wait: when the calling thread has a registered IThread, its
// own lock is taken first (without limit) and counts one framework lock while
// the mutex is held. True only when the mutex was acquired within
// `milliseconds` (-1: without limit, 0: test only). False on time-out, on a bad
// handle and on abandonment; in the last case the caller nevertheless owns the
// mutex. After false the caller's framework-lock count is as it was.
ZV_SYSTEM_EXPORT bool zvWaitForMutex(ZvHandle mutex, int milliseconds);

// Thread-aware release: releases the mutex once, then unlocks the calling
// thread's registered IThread once whatever the release returned. False when
// the caller does not own the mutex or the handle is bad.
ZV_SYSTEM_EXPORT bool zvReleaseMutex(ZvHandle mutex);

ZV_SYSTEM_EXPORT bool zvCloseMutex(ZvHandle mutex);

// A new unnamed auto-reset event, not signalled. Null on failure.
ZV_SYSTEM_EXPORT ZvHandle zvCreateEvent();
// False only when the wait timed out (a bad handle gives true).
ZV_SYSTEM_EXPORT bool zvWaitForEvent(ZvHandle event, int milliseconds);
ZV_SYSTEM_EXPORT bool zvSignalEvent(ZvHandle event);
ZV_SYSTEM_EXPORT bool zvCloseEvent(ZvHandle event);

// A new unnamed semaphore; null when the counts are refused (negative
// initial, maximum below 1, initial above maximum).
ZV_SYSTEM_EXPORT ZvHandle zvCreateSemaphore(int initialCount, int maximumCount);
// Takes one unit. False only when the wait timed out (a bad handle gives true).
ZV_SYSTEM_EXPORT bool zvWaitForSemaphore(ZvHandle semaphore, int milliseconds);
// Gives one unit back and returns the count before the release; -1 when the
// release fails (bad handle, or the count would pass the maximum), leaving the
// count unchanged.
ZV_SYSTEM_EXPORT int zvIncrementSemaphore(ZvHandle semaphore);
ZV_SYSTEM_EXPORT bool zvCloseSemaphore(ZvHandle semaphore);

// Sleeps the calling thread; -1 sleeps without end.
ZV_SYSTEM_EXPORT void zvSleep(int milliseconds);

ZV_SYSTEM_EXPORT int zvGetCurrentProcessId();

}  // extern "C"
