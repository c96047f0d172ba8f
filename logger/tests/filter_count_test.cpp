// The match count of a remembered signature, seen from inside the filter.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "log_filter.h"
#include "test_support.h"

namespace {

// Exposes the kind-specific check so that a count near its limit can be
// driven without two billion events.
class OpenOccurrence : public zv::OccurrenceFilter {
 public:
  using zv::OccurrenceFilter::check;
  using zv::OccurrenceFilter::OccurrenceFilter;
};

TEST(FilterCount, StopsAtItsLargestValue) {
  zv::LogFilter::FilterItem item("SAME", 0);
  item.count = std::numeric_limits<std::int32_t>::max() - 1;
  item.countOne();
  item.countOne();
  EXPECT_EQ(item.count, std::numeric_limits<std::int32_t>::max());
}

TEST(FilterCount, ASaturatedCountKeepsDropping) {
  OpenOccurrence filter(0, 10, 3, 0.8);
  zv::LogFilter::FilterItem item("SAME", 0);
  item.count = std::numeric_limits<std::int32_t>::max() - 1;
  zvtest::FixedEvent event(INFO, 1, zvtest::kFixedTime, 0, "same");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(filter.check(&event, &item), nullptr) << i;
}

TEST(FilterCount, SimilarityTable) {
  const struct {
    const char* a;
    const char* b;
    double similarity;
  } cases[] = {{"ABCD", "ABCD", 1.0}, {"ABCD", "ABXD", 0.75}, {"ABC", "ABCD", 0.5},
               {"A", "ABCD", -0.5},  {"", "AB", -1.0}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(zv::LogFilter::similarity(c.a, c.b), c.similarity) << c.a << " " << c.b;
    EXPECT_DOUBLE_EQ(zv::LogFilter::similarity(c.b, c.a), c.similarity) << c.b << " " << c.a;
  }
  EXPECT_TRUE(std::isnan(zv::LogFilter::similarity("", "")));
}

TEST(FilterCount, Signatures) {
  const std::pair<const char*, const char*> cases[] = {
      {"Disk 3 full!", "DISKFULL"},     {"a 'b c' d", "AD"}, {"say \"it's\" ok", "SAYOK"},
      {"x 'never closed", "X"},         {"\xC3\xA9t\xC3\xA9", "T"}, {"", ""}};
  for (const auto& [text, signature] : cases) {
    EXPECT_EQ(zv::LogFilter::signatureOf(text), signature) << text;
  }
  EXPECT_EQ(zv::LogFilter::signatureOf(nullptr), "");
}

}  // namespace
