// Collects the events that reach one logger, for checking diagnostics.
#pragma once

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <zvLogger/appender.h>
#include <zvLogger/logger.h>

struct Diagnostic {
  int level;
  std::string text;
  bool operator==(const Diagnostic&) const = default;
};

inline void PrintTo(const Diagnostic& d, std::ostream* os) { *os << d.level << ": " << d.text; }

class LogCapture final : public IAppender {
 public:
  // Attaches to the logger of that name (null: the root logger).
  explicit LogCapture(const char* loggerName = nullptr) : logger_(getLogger(loggerName)) {
    logger_->addAppender(this);
  }
  ~LogCapture() override { logger_->removeAppender(this); }

  std::vector<Diagnostic> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Diagnostic> taken;
    taken.swap(events_);
    return taken;
  }

  void append(ILogEvent* event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({event->getLevel(), event->getText()});
  }
  const char* getName() override { return "zvParserTestCapture"; }
  void setSynchronised(bool) override {}
  void setFields(int) override {}
  bool hasField(int) override { return true; }
  void setLevel(int) override {}
  bool setFilter(ILogFilter*) override { return false; }

 private:
  ILogger* const logger_;
  std::mutex mutex_;
  std::vector<Diagnostic> events_;
};
