// Byte-range locks of open file descriptions (F_OFD_*): they belong to the
// descriptor's open file, not to the process, so two attachments in one
// process conflict like two processes do, and they go away when the last
// descriptor of the open file closes, however the process ended.
#pragma once

#include <fcntl.h>

namespace zv::platform {

// F_RDLCK, F_WRLCK or F_UNLCK on one byte; waits for a conflicting lock to
// go when `wait`. False when the lock is not taken.
bool lockByte(int fd, off_t byte, short type, bool wait);

}  // namespace zv::platform
