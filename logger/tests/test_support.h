// Shared helpers of the logging tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include <unistd.h>

#include <zvLogger/zvLogger.h>

namespace zvtest {

// An event whose fields are all fixed by the test.
class FixedEvent : public virtual ILogEvent {
 public:
  FixedEvent(int level, int threadId, std::int64_t time, double cpuTime, std::string text)
      : level_(level), threadId_(threadId), time_(time), cpuTime_(cpuTime), text_(std::move(text)) {}

  ILogEvent* clone() override { return new FixedEvent(*this); }
  int getThreadId() override { return threadId_; }
  double getCpuTime() override { return cpuTime_; }
  std::int64_t getTime() override { return time_; }
  const char* getText() override { return text_.c_str(); }
  int getLevel() override { return level_; }
  void setText(const std::string& text) override { text_ = text; }
  ILogEvent& append(const std::string& text) override {
    text_ += text;
    return *this;
  }
  ILogEvent& append(const char* text) override {
    text_ += text;
    return *this;
  }
  ILogEvent& append(int value) override {
    text_ += std::to_string(value);
    return *this;
  }
  ILogEvent& append(long value) override {
    text_ += std::to_string(value);
    return *this;
  }
  ILogEvent& append(double) override { return *this; }

 private:
  int level_;
  int threadId_;
  std::int64_t time_;
  double cpuTime_;
  std::string text_;
};

// 2026-03-01 14:03:07 UTC.
constexpr std::int64_t kFixedTime = 1772373787;

inline void useUtc() {
  setenv("TZ", "UTC", 1);
  tzset();
}

// Standard output goes to a string while this lives.
class CaptureStdout {
 public:
  CaptureStdout() : previous_(std::cout.rdbuf(captured_.rdbuf())) {}
  ~CaptureStdout() { std::cout.rdbuf(previous_); }
  std::string text() const { return captured_.str(); }

 private:
  std::ostringstream captured_;
  std::streambuf* previous_;
};

// A fresh directory under the system's temporary directory, removed with it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zvlogger-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every test starts from an empty registry with a fresh root logger.
class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sincroniseLoggers(true);
    resetLoggers();
  }
  void TearDown() override {
    sincroniseLoggers(true);
    resetLoggers();
  }
};

}  // namespace zvtest
