#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using zvtest::FixedEvent;

const char kOccurrenceNote[] =
    " - more than 3 similar messages encountered. Suppressing similar messages for a while.";
const char kFrequenceNote[] =
    " - too frequent similar messages. Suppressing similar messages for a while.";

// One event fed to a filter and what must come out: "=" the event itself,
// "-" nothing, anything else a new event with that text.
struct Step {
  std::string text;
  double cpuTime;
  std::string expected;
  int level = 0;
};

void run(ILogFilter* filter, const std::vector<Step>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    FixedEvent event(step.level, 7, zvtest::kFixedTime, step.cpuTime, step.text);
    ILogEvent* out = filter->filter(&event);
    if (step.expected == "=") {
      EXPECT_EQ(out, &event) << "step " << i;
    } else if (step.expected == "-") {
      EXPECT_EQ(out, nullptr) << "step " << i;
    } else {
      ASSERT_NE(out, nullptr) << "step " << i;
      ASSERT_NE(out, &event) << "step " << i;
      EXPECT_EQ(std::string(out->getText()), step.expected) << "step " << i;
      EXPECT_EQ(out->getCpuTime(), step.cpuTime);
      EXPECT_STREQ(event.getText(), step.text.c_str()) << "the event passed in never changes";
      delete out;
    }
  }
}

using FilterPtr = std::unique_ptr<ILogFilter>;

TEST(Filter, OccurrenceWritesThreeThenNotesThenDrops) {
  FilterPtr filter(newLogFilter("Occurrence", 0, 10, 3, 0.8));
  const std::string text = "disk almost full";
  run(filter.get(), {{text, 0, "="},
                     {text, 0, "="},
                     {text, 0, "="},
                     {text, 0, text + kOccurrenceNote},
                     {text, 0, "-"},
                     {text, 0, "-"}});
}

TEST(Filter, SignatureKeepsOnlyLettersOutsideQuotes) {
  // Each pair has one signature, so the second of it is counted, not new:
  // with a maximum of 0 it is dropped.
  const std::pair<const char*, const char*> similar[] = {
      {"file 12 missing", "FILE 987 MISSING!"},
      {"open 'a.txt' failed", "open \"b/c/d.txt\" failed"},
      {"tab\there", "tab here."},
      {"x 'unclosed quote hides the rest", "x 'other things"},
  };
  for (const auto& [first, second] : similar) {
    FilterPtr filter(newLogFilter("Occurrence", 0, 10, 0, 0.99));
    run(filter.get(), {{first, 0, "="}, {second, 0, "-"}});
  }
}

TEST(Filter, HighBytesAreNotLetters) {
  FilterPtr filter(newLogFilter("Occurrence", 0, 10, 0, 0.99));
  // Bytes 0x80 and above are skipped like punctuation.
  run(filter.get(), {{"caf\xC3\xA9 open", 0, "="}, {"caf open", 0, "-"}});
}

TEST(Filter, ThresholdMustBeExceeded) {
  // ABCD against ABXD: similarity exactly 0.75.
  FilterPtr strict(newLogFilter("Occurrence", 0, 10, 0, 0.75));
  run(strict.get(), {{"abcd", 0, "="}, {"abxd", 0, "="}});
  FilterPtr loose(newLogFilter("Occurrence", 0, 10, 0, 0.7));
  run(loose.get(), {{"abcd", 0, "="}, {"abxd", 0, "-"}});
  // ABC against ABCD: (3 - 4 + 3) / 4 = 0.5.
  FilterPtr half(newLogFilter("Occurrence", 0, 10, 0, 0.49));
  run(half.get(), {{"abcd", 0, "="}, {"abc", 0, "-"}});
  FilterPtr aboveHalf(newLogFilter("Occurrence", 0, 10, 0, 0.5));
  run(aboveHalf.get(), {{"abcd", 0, "="}, {"abc", 0, "="}});
}

TEST(Filter, LengthDifferenceCountsAgainstTheScore) {
  // A short signature that matches the start of a long one stays new.
  FilterPtr filter(newLogFilter("Occurrence", 0, 10, 0, 0.1));
  run(filter.get(), {{"ab", 0, "="}, {"abcdefghijklmnopqrstuvwxyz", 0, "="}});
}

TEST(Filter, TextsWithoutLettersNeverMatch) {
  FilterPtr filter(newLogFilter("Occurrence", 0, 10, 0, -5.0));
  run(filter.get(), {{"12 34", 0, "="}, {"12 34", 0, "="}, {"'quoted'", 0, "="}});
}

TEST(Filter, HistoryKeepsTheNewestItems) {
  FilterPtr two(newLogFilter("Occurrence", 0, 2, 0, 0.9));
  run(two.get(), {{"alpha", 0, "="}, {"beta", 0, "="}, {"gamma", 0, "="},
                  {"alpha", 0, "="},  // forgotten when gamma came
                  {"gamma", 0, "-"}});
  FilterPtr none(newLogFilter("Occurrence", 0, 0, 0, 0.9));
  run(none.get(), {{"alpha", 0, "="}, {"alpha", 0, "="}, {"alpha", 0, "="}});
  // Fifty texts at most 0.97 alike; the first is still remembered at the end.
  FilterPtr unbounded(newLogFilter("Occurrence", 0, -1, 0, 0.99));
  std::vector<Step> steps;
  for (int i = 0; i < 50; ++i) {
    steps.push_back({std::string(1 + i, 'a') + "b" + std::string(50 - i, 'c'), 0, "="});
  }
  steps.push_back({steps.front().text, 0, "-"});
  run(unbounded.get(), steps);
}

TEST(Filter, LowerLevelsBypassAndAreNotRemembered) {
  FilterPtr filter(newLogFilter("Occurrence", 2, 10, 0, 0.9));
  run(filter.get(), {{"low", 0, "=", 1},
                     {"low", 0, "=", 1},
                     {"low", 0, "=", 2},  // first at the level: new
                     {"low", 0, "-", 3},
                     {"low", 0, "=", -1}});
}

TEST(Filter, FrequenceByCpuTime) {
  FilterPtr filter(newLogFilter("Frequence", 0, 10, 1000, 0.8));
  const std::string text = "queue full";
  run(filter.get(), {{text, 10.0, "="},
                     {text, 10.2, text + kFrequenceNote},
                     {text, 10.4, "-"},
                     {text, 15.4, "="},
                     {text, 15.5, "-"}});

  FilterPtr later(newLogFilter("frequence", 0, 10, 1000, 0.8));
  run(later.get(), {{text, 1.0, "="}, {text, 4.0, "="}, {text, 4.1, "-"}});

  // Exactly one period after the previous one is not too soon.
  FilterPtr edge(newLogFilter("Frequence", 0, 10, 500, 0.8));
  run(edge.get(), {{text, 2.0, "="}, {text, 2.5, "="}, {text, 2.75, "-"}});
}

TEST(Filter, Kinds) {
  const std::pair<const char*, bool> kinds[] = {
      {"Occurrence", true}, {"OCCURRENCE", true}, {"frequence", true}, {"Frequence", true},
      {"Occurrences", false}, {"Frequency", false}, {"", false}, {nullptr, false}};
  for (const auto& [kind, made] : kinds) {
    FilterPtr filter(newLogFilter(kind, 0, 10, 3, 0.8));
    EXPECT_EQ(filter != nullptr, made) << (kind ? kind : "null");
  }
}

// A filter on an appender, end to end through the root logger.
TEST(Filter, OnAnAppender) {
  zvtest::TempDir dir;
  resetLoggers();
  const std::string path = dir.file("filtered.log");
  IAppender* appender = newAppender("TxtAppender", "filtered", path.c_str());
  appender->setFields(LogField::Entry);
  ASSERT_TRUE(appender->setFilter(newLogFilter("Occurrence", 1, 10, 3, 0.8)));
  for (int i = 0; i < 6; ++i) sendAndDisposeMsg(nullptr, newEventFrm(ERROR, "failed %d", i));
  sendAndDisposeMsg(nullptr, newEventStr(INFO, "failed below the level"));
  EXPECT_EQ(zvtest::readFile(path),
            std::string("failed 0\nfailed 1\nfailed 2\nfailed 3") + kOccurrenceNote +
                "\nfailed below the level\n");
  resetLoggers();
}

}  // namespace

namespace {

// Notes when two threads are inside it at once. Each call gives another
// thread a moment to come in, which only a missing lock would let it do.
class OverlapDetector : public virtual ILogFilter {
 public:
  explicit OverlapDetector(std::atomic<bool>* overlapped) : overlapped_(overlapped) {}
  ILogEvent* filter(ILogEvent* event) override {
    if (inside_.fetch_add(1) != 0) overlapped_->store(true);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    while (std::chrono::steady_clock::now() < limit && inside_.load() == 1) {
    }
    if (inside_.load() != 1) overlapped_->store(true);
    inside_.fetch_sub(1);
    return event;
  }

 private:
  std::atomic<int> inside_{0};
  std::atomic<bool>* overlapped_;
};

TEST(Filter, NeverRunsOnTwoThreadsAtOnce) {
  zvtest::TempDir dir;
  resetLoggers();
  sincroniseLoggers(false);
  const std::string path = dir.file("unlocked.log");
  IAppender* appender = newAppender("TxtAppender", "unlocked", path.c_str());
  std::atomic<bool> overlapped{false};
  ASSERT_TRUE(appender->setFilter(new OverlapDetector(&overlapped)));

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 100; ++i) sendAndDisposeMsg(nullptr, newEventStr(INFO, "x"));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(overlapped.load());
  sincroniseLoggers(true);
  resetLoggers();
}

}  // namespace
