#include "zv_process.h"

#include <cstring>

#include "boundary.h"

namespace platform = zv::platform;

namespace {

// The child's command line is copied into a buffer of this size, with its
// NUL; longer lines are refused rather than cut short.
constexpr size_t kCommandLineBuffer = 1024;

// How long kill() gives the kernel to end the child before reporting.
constexpr int kKillWaitMilliseconds = 1000;

}  // namespace

zvProcess::zvProcess(const char* application, const char* commandLine)
    : application_(application), commandLine_(commandLine != nullptr ? commandLine : "") {}

zvProcess::~zvProcess() {
  if (getStatus() == RUNNING) kill();
  // Destroying the child reaps it, whatever state it is in.
  child_.reset();
}

int zvProcess::getStatus() {
  if (status_ == RUNNING) {
    unsigned code = 0;
    if (!child_->exitCode(&code) || code != platform::kStillActive) status_ = ENDED;
  }
  return status_;
}

int zvProcess::getProcessId() { return processId_; }

bool zvProcess::start() {
  // What start needs (the argument and environment lists) may not be had;
  // then nothing is started and the process can be started again.
  return zv::failsQuietly([this] { return startChild(); }, false);
}

bool zvProcess::startChild() {
  if (processId_ != 0) return false;
  if (commandLine_.size() >= kCommandLineBuffer) {
    status_ = ENDED;
    return false;
  }
  char commandBuffer[kCommandLineBuffer];
  std::memcpy(commandBuffer, commandLine_.c_str(), commandLine_.size() + 1);

  platform::ChildOptions options;
  options.application = application_.c_str();
  options.commandLine = commandBuffer;
  options.workingDirectory = workingDirectory_.empty() ? nullptr : workingDirectory_.c_str();
  options.newSession = newConsole_;
  if (!environment_.empty() || noInheritEnv_) {
    if (!noInheritEnv_) environment_.merge(platform::parentEnvironment());
    environmentBlock_ = environment_.block();
    options.environmentBlock = environmentBlock_.data();
  }

  child_ = platform::ChildProcess::start(options);
  if (child_ == nullptr) {
    status_ = ENDED;
    return false;
  }
  processId_ = child_->id();
  status_ = RUNNING;
  clearEnv();
  return true;
}

int zvProcess::kill() {
  if (child_ != nullptr) child_->kill(kKillWaitMilliseconds);
  return getStatus();
}

bool zvProcess::wait(int milliseconds) {
  if (child_ == nullptr) return true;
  return child_->wait(milliseconds) == platform::WaitResult::kSignaled;
}

bool zvProcess::setWorkingDirectory(const char* path) {
  if (path == nullptr) return false;
  return zv::failsQuietly(
      [&] {
        workingDirectory_ = path;
        return true;
      },
      false);
}

bool zvProcess::setEnv(const char* name, const char* value) {
  if (processId_ != 0 || name == nullptr || value == nullptr) return false;
  return zv::failsQuietly(
      [&] {
        environment_.set(name, value);
        return true;
      },
      false);
}

void zvProcess::clearEnv() { environment_.clear(); }

bool zvProcess::setNoInheritEnv(bool on) {
  if (processId_ != 0) return false;
  noInheritEnv_ = on;
  return true;
}

bool zvProcess::setNewConsole(bool on) {
  if (processId_ != 0) return false;
  newConsole_ = on;
  return true;
}

IProcess* zvCreateProcess(const char* application, const char* commandLine) {
  if (application == nullptr) return nullptr;
  return zv::failsQuietly([&]() -> IProcess* { return new zvProcess(application, commandLine); }, nullptr);
}
