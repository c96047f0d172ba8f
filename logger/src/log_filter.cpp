#include "log_filter.h"

#include <cctype>
#include <cstring>
#include <limits>

#include "text_copy.h"

namespace zv {

LogFilter::FilterItem::FilterItem(const std::string& signature, double lastCpuTime)
    : signature(copyText(signature.c_str())), lastCpuTime(lastCpuTime), count(0) {}

LogFilter::FilterItem::~FilterItem() { delete[] signature; }

void LogFilter::FilterItem::countOne() {
  if (count < std::numeric_limits<std::int32_t>::max()) ++count;
}

LogFilter::LogFilter(int minLevel, int historySize, double similarityThreshold)
    : similarityThreshold(similarityThreshold), historySize(historySize), minLevel(minLevel) {}

std::string LogFilter::signatureOf(const char* text) {
  std::string signature;
  if (text == nullptr) return signature;
  unsigned char quote = 0;
  for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    if (quote != 0) {
      if (*p == quote) quote = 0;
    } else if (*p == '"' || *p == '\'') {
      quote = *p;
    } else if (std::isalpha(*p)) {
      signature += static_cast<char>(std::toupper(*p));
    }
  }
  return signature;
}

double LogFilter::similarity(const char* a, const char* b) {
  const std::size_t lengthA = std::strlen(a);
  const std::size_t lengthB = std::strlen(b);
  const std::size_t shorter = lengthA < lengthB ? lengthA : lengthB;
  const std::size_t longer = lengthA < lengthB ? lengthB : lengthA;
  // Signed: the length difference counts against the score.
  std::int64_t score = static_cast<std::int64_t>(shorter) - static_cast<std::int64_t>(longer);
  for (std::size_t k = 0; k < shorter; ++k) {
    if (a[k] == b[k]) ++score;
  }
  return static_cast<double>(score) / static_cast<double>(longer);
}

ILogEvent* LogFilter::filter(ILogEvent* event) {
  if (event->getLevel() < minLevel) return event;
  const std::string signature = signatureOf(event->getText());
  double best = similarityThreshold;
  FilterItem* chosen = nullptr;
  for (const auto& item : history) {
    const double s = similarity(signature.c_str(), item->signature);
    if (s > best) {
      best = s;
      chosen = item.get();
    }
  }
  if (chosen != nullptr) return check(event, chosen);
  history.push_back(std::make_unique<FilterItem>(signature, event->getCpuTime()));
  // A negative bound converts to a huge one: nothing is ever removed.
  if (history.size() > static_cast<std::uint64_t>(static_cast<std::int64_t>(historySize))) {
    history.pop_front();
  }
  return event;
}

ILogEvent* LogFilter::withNote(ILogEvent* event, const std::string& note) {
  ILogEvent* copy = event->clone();
  copy->append(note);
  return copy;
}

OccurrenceFilter::OccurrenceFilter(int minLevel, int historySize, int maxCount,
                                   double similarityThreshold)
    : LogFilter(minLevel, historySize, similarityThreshold), maxCount(maxCount) {}

ILogEvent* OccurrenceFilter::check(ILogEvent* event, FilterItem* item) {
  item->countOne();
  item->lastCpuTime = event->getCpuTime();
  if (item->count > maxCount) return nullptr;
  if (item->count == maxCount) {
    return withNote(event, " - more than " + std::to_string(maxCount) +
                               " similar messages encountered. Suppressing similar messages "
                               "for a while.");
  }
  return event;
}

FrequenceFilter::FrequenceFilter(int minLevel, int historySize, int periodMillis,
                                 double similarityThreshold)
    : LogFilter(minLevel, historySize, similarityThreshold), periodSeconds(periodMillis / 1000.0) {}

ILogEvent* FrequenceFilter::check(ILogEvent* event, FilterItem* item) {
  const double gap = event->getCpuTime() - item->lastCpuTime;
  item->countOne();
  item->lastCpuTime = event->getCpuTime();
  if (periodSeconds > gap) {
    if (item->count == 1) {
      return withNote(event,
                      " - too frequent similar messages. Suppressing similar messages for a while.");
    }
    return nullptr;
  }
  return event;
}

}  // namespace zv
