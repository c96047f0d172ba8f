#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using zvtest::LoggingTest;

// Records the events it is given; counts its own deletion.
class RecordingAppender : public virtual IAppender {
 public:
  RecordingAppender(std::string name, std::vector<std::string>* log, int* deleted = nullptr)
      : name_(std::move(name)), log_(log), deleted_(deleted) {}
  ~RecordingAppender() override {
    if (deleted_ != nullptr) ++*deleted_;
  }
  void setSynchronised(bool) override {}
  void append(ILogEvent* event) override { log_->push_back(name_ + ":" + event->getText()); }
  const char* getName() override { return name_.c_str(); }
  void setFields(int) override {}
  bool hasField(int) override { return false; }
  void setLevel(int) override {}
  bool setFilter(ILogFilter*) override { return false; }

 private:
  std::string name_;
  std::vector<std::string>* log_;
  int* deleted_;
};

// Counts its own deletion.
class CountedEvent : public LogEvent {
 public:
  CountedEvent(const char* text, int* deleted) : LogEvent(0, text), deleted_(deleted) {}
  ~CountedEvent() override { ++*deleted_; }

 private:
  int* deleted_;
};

TEST_F(LoggingTest, RootIsFoundUnderNullAndItsNameInAnyCase) {
  ILogger* root = getLogger(nullptr);
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->getName(), "zvROOT");
  EXPECT_EQ(getLogger("zvroot"), root);
  EXPECT_EQ(getLogger("ZVROOT"), root);
}

TEST_F(LoggingTest, NamesIgnoreLetterCase) {
  ILogger* first = getLogger("Parser.Errors");
  EXPECT_EQ(getLogger("Parser.Errors"), first);
  EXPECT_EQ(getLogger("PARSER.ERRORS"), first);
  EXPECT_NE(getLogger("Parser_Errors"), first);
}

TEST_F(LoggingTest, UnknownLoggerNameConsumesTheEvent) {
  int deleted = 0;
  EXPECT_FALSE(sendAndDisposeMsg("nobody", new CountedEvent("lost", &deleted)));
  EXPECT_EQ(deleted, 1);
  EXPECT_TRUE(sendAndDisposeMsg(nullptr, new CountedEvent("root", &deleted)));
  EXPECT_EQ(deleted, 2);
}

TEST_F(LoggingTest, NamedLoggerReachesOnlyItsOwnAppenders) {
  std::vector<std::string> log;
  RecordingAppender atRoot("atRoot", &log);
  RecordingAppender atNamed("atNamed", &log);
  getLogger(nullptr)->addAppender(&atRoot);
  getLogger("named")->addAppender(&atNamed);

  EXPECT_TRUE(sendAndDisposeMsg("NAMED", newEventStr(0, "one")));
  EXPECT_TRUE(sendAndDisposeMsg(nullptr, newEventStr(0, "two")));
  EXPECT_EQ(log, (std::vector<std::string>{"atNamed:one", "atRoot:two"}));
  getLogger(nullptr)->removeAppender(&atRoot);
  getLogger("named")->removeAppender(&atNamed);
}

TEST_F(LoggingTest, AppendersReceiveEventsInNameOrder) {
  std::vector<std::string> log;
  RecordingAppender b("b", &log), a("A", &log), underscore("_", &log);
  ILogger* logger = getLogger("order");
  EXPECT_TRUE(logger->addAppender(&b));
  EXPECT_TRUE(logger->addAppender(&a));
  EXPECT_TRUE(logger->addAppender(&underscore));
  RecordingAppender clash("a", &log);
  EXPECT_FALSE(logger->addAppender(&clash));

  std::unique_ptr<ILogEvent> event(newEventStr(0, "e"));
  EXPECT_TRUE(logger->send(event.get()));
  EXPECT_EQ(log, (std::vector<std::string>{"_:e", "A:e", "b:e"}));

  // Removal goes by name, whichever appender holds it.
  EXPECT_TRUE(logger->removeAppender(&clash));
  EXPECT_FALSE(logger->removeAppender(&clash));
  EXPECT_TRUE(logger->removeAppender(&b));
  EXPECT_TRUE(logger->removeAppender(&underscore));
}

TEST_F(LoggingTest, RegisterReleaseAndDeleteLoggers) {
  ILogger* first = getLogger("shared");
  auto* second = new Logger("SHARED");  // name taken: not registered
  EXPECT_FALSE(registerLogger(second));
  EXPECT_EQ(getLogger("shared"), first);

  EXPECT_TRUE(releaseLogger(first));
  EXPECT_FALSE(releaseLogger(first));
  EXPECT_TRUE(registerLogger(second));
  EXPECT_EQ(getLogger("shared"), second);
  delete second;  // registered: deleting it unregisters it
  ILogger* third = getLogger("shared");
  EXPECT_NE(third, nullptr);
  EXPECT_STREQ(third->getName(), "shared");

  // A logger that is not registered still removes whichever logger holds its
  // name when it is deleted.
  delete first;
  EXPECT_FALSE(releaseLogger(third));
  delete third;
}

TEST_F(LoggingTest, ResetDeletesRegisteredObjectsAndMakesNewRoot) {
  std::vector<std::string> log;
  int deletedAppenders = 0;
  auto* registered = new RecordingAppender("registered", &log, &deletedAppenders);
  ASSERT_TRUE(registerAppender(registered));
  ILogger* released = getLogger("released");
  released->addAppender(registered);
  ASSERT_TRUE(releaseLogger(released));

  for (bool synchronise : {true, false}) {
    sincroniseLoggers(synchronise);
    EXPECT_TRUE(resetLoggers());
  }
  EXPECT_EQ(deletedAppenders, 1);
  ILogger* root = getLogger(nullptr);
  EXPECT_STREQ(root->getName(), "zvROOT");
  EXPECT_EQ(getLogger("zvROOT"), root);

  // The released logger survived, and no longer reaches the deleted
  // appender.
  std::unique_ptr<ILogEvent> event(newEventStr(0, "after reset"));
  EXPECT_TRUE(released->send(event.get()));
  EXPECT_TRUE(log.empty());
  ILogger* fresh = getLogger("released");
  EXPECT_NE(fresh, released);
  delete fresh;
  delete released;
}

TEST_F(LoggingTest, ReleasedRootSurvivesResetAndIsReplaced) {
  ILogger* oldRoot = getLogger(nullptr);
  ASSERT_TRUE(releaseLogger(oldRoot));
  resetLoggers();
  EXPECT_NE(getLogger(nullptr), oldRoot);
  EXPECT_STREQ(oldRoot->getName(), "zvROOT");
  // Deleting it removes whichever logger holds its name: the new root.
  delete oldRoot;
  EXPECT_TRUE(registerLogger(getLogger(nullptr)));
}

TEST(LoggerLibrary, BeginTimeNeverChanges) {
  const int first = getBeginTime();
  resetLoggers();
  EXPECT_EQ(getBeginTime(), first);
}

}  // namespace
