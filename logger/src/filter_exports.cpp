#include <zvLogger/filter.h>
#include <zvLogger/names.h>

#include "boundary.h"
#include "log_filter.h"

namespace {

bool sameNoCase(const char* a, const char* b) {
  const zv::NoCaseLess less;
  return !less(a, b) && !less(b, a);
}

}  // namespace

ILogFilter* newLogFilter(const char* kind, int minLevel, int historySize, int parameter,
                         double similarityThreshold) {
  if (kind == nullptr) return nullptr;
  return zv::failsQuietly(
      [&]() -> ILogFilter* {
        if (sameNoCase(kind, "Frequence")) {
          return new zv::FrequenceFilter(minLevel, historySize, parameter, similarityThreshold);
        }
        if (sameNoCase(kind, "Occurrence")) {
          return new zv::OccurrenceFilter(minLevel, historySize, parameter, similarityThreshold);
        }
        return nullptr;
      },
      nullptr);
}
