// Similarity filters that hold back floods of similar messages.
#pragma once

#include <zvLogger/event.h>
#include <zvLogger/export.h>

class ZV_LOGGER_EXPORT ILogFilter {
 public:
  virtual ~ILogFilter() = default;
  // The same event (write it), a new event (write that instead; the caller
  // deletes it afterwards) or null (drop it).
  virtual ILogEvent* filter(ILogEvent* event) = 0;
};

extern "C" {

// kind "Occurrence" (any letter case): `parameter` is the number of similar
// messages written after the first; "Frequence": `parameter` is the period in
// milliseconds. Null for a null or unknown kind.
ZV_LOGGER_EXPORT ILogFilter* newLogFilter(const char* kind, int minLevel, int historySize,
                                          int parameter, double similarityThreshold);

}  // extern "C"
