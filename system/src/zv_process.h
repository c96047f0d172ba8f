// The process object behind zvCreateProcess.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <zvSystem/process.h>

#include "environment_map.h"
#include "platform/child_process.h"

class zvProcess final : public virtual IProcess {
 public:
  zvProcess(const char* application, const char* commandLine);
  ~zvProcess() override;
  zvProcess(const zvProcess&) = delete;
  zvProcess& operator=(const zvProcess&) = delete;

  int getStatus() override;
  int getProcessId() override;
  bool start() override;
  int kill() override;
  bool wait(int milliseconds) override;
  bool setWorkingDirectory(const char* path) override;
  bool setEnv(const char* name, const char* value) override;
  void clearEnv() override;
  bool setNoInheritEnv(bool on) override;
  bool setNewConsole(bool on) override;

 private:
  bool startChild();

  // Nonzero exactly when a start succeeded.
  int processId_ = 0;
  int status_ = CREATED;
  const std::string application_;
  const std::string commandLine_;
  std::string workingDirectory_;
  bool noInheritEnv_ = false;
  bool newConsole_ = false;
  // The last block built for a start; empty until then.
  std::vector<char> environmentBlock_;
  std::unique_ptr<zv::platform::ChildProcess> child_;
  EnvironmentMap environment_;
};
