#include "platform/file_lock.h"

#include <errno.h>

namespace zv::platform {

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

}  // namespace zv::platform
