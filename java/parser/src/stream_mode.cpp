#include "stream_mode.h"

#include <string>

namespace zv_jvparser {

std::ios::openmode openMode(const char* kind, std::ios::openmode direction) {
  std::string folded(kind);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded.find("ascii") != std::string::npos ? direction : direction | std::ios::binary;
}

}  // namespace zv_jvparser
