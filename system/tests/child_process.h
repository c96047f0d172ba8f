// A helper process for cross-process tests, with its standard input and
// output connected to the test.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace zvtest {

class Child {
 public:
  explicit Child(const std::vector<std::string>& arguments) {
    int input[2], output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    input_ = input[1];
    output_ = output[0];
  }

  ~Child() {
    closeInput();
    if (output_ >= 0) close(output_);
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      exitCode();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }

  // The next line the child wrote, without its end; "" at the end.
  std::string readLine() {
    std::string line;
    char c;
    for (;;) {
      const ssize_t n = read(output_, &c, 1);
      if (n == -1 && errno == EINTR) continue;
      if (n <= 0 || c == '\n') return line;
      line += c;
    }
  }

  void writeLine(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] ssize_t n = write(input_, text.data(), text.size());
  }

  // The child sees the end of its input.
  void closeInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }

  // Ends the child at once, as SIGKILL does.
  void kill() { signal(SIGKILL); }

  void signal(int number) {
    if (pid_ > 0 && status_ < 0) ::kill(pid_, number);
  }

  // Waits for the child: its exit code, or 128 + the signal that ended it.
  int exitCode() {
    if (status_ >= 0) return status_;
    int status;
    while (waitpid(pid_, &status, 0) == -1 && errno == EINTR) {
    }
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int status_ = -1;
};

// A channel or block name no other test, run or user shares.
inline std::string uniqueName(const char* what) {
  static int counter = 0;
  return std::string(ZV_IPC_TAG "-") + what + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// Runs the helper built with the tests: its first argument is the role.
inline std::vector<std::string> helper(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), ZV_IPC_HELPER);
  return arguments;
}

}  // namespace zvtest
