// The similarity filters: a text is reduced to a signature of its letters and
// compared with the signatures remembered from earlier events.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include <zvLogger/filter.h>

namespace zv {

class LogFilter : public virtual ILogFilter {
 public:
  class FilterItem {
   public:
    FilterItem(const std::string& signature, double lastCpuTime);
    virtual ~FilterItem();
    FilterItem(const FilterItem&) = delete;
    FilterItem& operator=(const FilterItem&) = delete;

    // One more similar event; stops at the largest count instead of
    // wrapping back below a limit.
    void countOne();

    char* signature;
    double lastCpuTime;
    std::int32_t count;
  };

  LogFilter(int minLevel, int historySize, double similarityThreshold);

  ILogEvent* filter(ILogEvent* event) override;

  // The letters outside quotes, upper-cased.
  static std::string signatureOf(const char* text);
  // Greater than the threshold means similar; two empty signatures give NaN.
  static double similarity(const char* a, const char* b);

 protected:
  // What to write for an event similar to `item`: the event, a new event, or
  // null to drop it.
  virtual ILogEvent* check(ILogEvent* event, FilterItem* item) = 0;

  // A copy of `event` whose text ends with `note`.
  static ILogEvent* withNote(ILogEvent* event, const std::string& note);

 private:
  double similarityThreshold;
  int historySize;
  int minLevel;
  // Oldest first.
  std::list<std::unique_ptr<FilterItem>> history;
};

// Writes the first similar messages, notes the next one, drops the rest.
class OccurrenceFilter : public LogFilter {
 public:
  OccurrenceFilter(int minLevel, int historySize, int maxCount, double similarityThreshold);

 protected:
  ILogEvent* check(ILogEvent* event, FilterItem* item) override;

 private:
  int maxCount;
};

// Drops similar messages that follow each other within the period.
class FrequenceFilter : public LogFilter {
 public:
  FrequenceFilter(int minLevel, int historySize, int periodMillis, double similarityThreshold);

 protected:
  ILogEvent* check(ILogEvent* event, FilterItem* item) override;

 private:
  double periodSeconds;
};

}  // namespace zv
