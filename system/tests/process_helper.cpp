// The child that the process tests start. It writes a report of what it was
// given to its standard output, as records of one tag byte and a text, each
// ended by NUL:
//   a<argument>     one per argv entry, in order
//   c<directory>    its working directory
//   e<name=value>   one per environment string, in order
//   p<pid> s<sid>   its process id and session id
//   f<descriptor>   one per open descriptor
// Called with "--exit <code>" as its last two arguments it exits with that
// code after the report; with "--sleep" as its last argument it reports
// nothing and sleeps until it is killed.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace {

void record(char tag, const std::string& text) {
  std::fputc(tag, stdout);
  std::fwrite(text.c_str(), 1, text.size() + 1, stdout);
}

void reportDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != dirfd(dir)) record('f', entry->d_name);
  }
  closedir(dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 1 && std::strcmp(argv[argc - 1], "--sleep") == 0) {
    for (;;) pause();
  }
  for (int i = 0; i < argc; ++i) record('a', argv[i]);
  char directory[4096];
  if (getcwd(directory, sizeof directory) != nullptr) record('c', directory);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) record('e', *entry);
  record('p', std::to_string(getpid()));
  record('s', std::to_string(getsid(0)));
  reportDescriptors();
  std::fflush(stdout);
  if (argc >= 3 && std::strcmp(argv[argc - 2], "--exit") == 0) return std::atoi(argv[argc - 1]);
  return 0;
}
