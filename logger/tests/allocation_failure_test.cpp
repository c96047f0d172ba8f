// Every export of zvLogger with each allocation failing in turn: the result
// is the whole one or the failed one (null, false), the registries are as
// they were or hold the whole new entry, an event handed over is always
// deleted, the global and appender mutexes are free again, and
// AddressSanitizer sees no leak, double free or use after free.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <string>

#include "elsewhere.h"
#include "failing_allocator.h"
#include "test_support.h"

namespace {

using zvtest::allocationFailed;
using zvtest::finishesElsewhere;
using zvtest::Armed;
using zvtest::sweepBothWays;

// Logs from another thread, through every appender of the root logger: a
// mutex left held by a failed call would keep it waiting.
bool loggingStillWorks() {
  return finishesElsewhere([] { sendAndDisposeMsg(nullptr, newEventStr(INFO, "from elsewhere")); });
}

class LoggerAllocationFailure : public zvtest::LoggingTest {
 protected:
  zvtest::TempDir dir_;
};

TEST_F(LoggerAllocationFailure, Events) {
  const std::string longText(1000, 'x');
  sweepBothWays([&] {
    ILogEvent* fromString = nullptr;
    ILogEvent* formatted = nullptr;
    ILogEvent* longFormatted = nullptr;
    {
      Armed armed;
      EXPECT_NO_THROW({
        fromString = newEventStr(WARNING, longText);
        formatted = newEventFrm(ERROR, "%s %d", "count", 3);
        longFormatted = newEventFrm(INFO, "%s|", longText.c_str());
      });
    }
    std::unique_ptr<ILogEvent> a(fromString), b(formatted), c(longFormatted);
    if (!a || !b || !c) {
      EXPECT_TRUE(allocationFailed());
    }
    if (a) {
      EXPECT_EQ(a->getText(), longText);
    }
    if (b) {
      EXPECT_STREQ(b->getText(), "count 3");
    }
    if (c) {
      EXPECT_EQ(c->getText(), longText + "|");
    }
  });
}

TEST_F(LoggerAllocationFailure, GetRegisterAndReleaseLoggers) {
  sweepBothWays([&] {
    ILogger* made = nullptr;
    bool registered = false;
    std::unique_ptr<ILogger> released(getLogger("released"));
    ASSERT_TRUE(releaseLogger(released.get()));
    {
      Armed armed;
      EXPECT_NO_THROW({
        made = getLogger("a logger whose name is long enough to be allocated");
        registered = registerLogger(released.get());
      });
    }
    if (made == nullptr || !registered) {
      EXPECT_TRUE(allocationFailed());
    }
    // What was made is registered whole; what was not left no trace.
    ILogger* found = getLogger("A LOGGER WHOSE NAME IS LONG ENOUGH TO BE ALLOCATED");
    ASSERT_NE(found, nullptr);
    if (made != nullptr) {
      EXPECT_EQ(found, made);
    }
    EXPECT_EQ(getLogger("released") == released.get(), registered);
    if (registered) {
      EXPECT_TRUE(releaseLogger(released.get()));
    }
    EXPECT_TRUE(loggingStillWorks());
    resetLoggers();
  });
}

// A reset is done whole or not at all: there is always a root logger, and it
// takes events.
TEST_F(LoggerAllocationFailure, Reset) {
  sweepBothWays([&] {
    getLogger("one");
    getLogger("two");
    ILogger* rootBefore = getLogger(nullptr);
    bool reset = false;
    {
      Armed armed;
      EXPECT_NO_THROW(reset = resetLoggers());
    }
    ILogger* root = getLogger(nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->getName(), "zvROOT");
    EXPECT_EQ(getLogger("zvroot"), root);
    if (!reset) {
      EXPECT_TRUE(allocationFailed());
      EXPECT_EQ(root, rootBefore);
    }
    EXPECT_TRUE(sendAndDisposeMsg(nullptr, newEventStr(INFO, "after the reset")));
    EXPECT_TRUE(loggingStillWorks());
  });
}

// Appenders made, registered and released: each is in the registry and on
// the root logger whole, or nowhere.
TEST_F(LoggerAllocationFailure, Appenders) {
  const std::string txtFile = dir_.file("appender.txt");
  const std::string xmlFile = dir_.file("appender.xml");
  sweepBothWays([&] {
    resetLoggers();
    IAppender* std = nullptr;
    IAppender* txt = nullptr;
    IAppender* xml = nullptr;
    {
      Armed armed;
      EXPECT_NO_THROW({
        std = newAppender("StdAppender", "console");
        txt = newAppender("TxtAppender", "text file", txtFile.c_str());
        xml = newAppender("XmlAppender", "xml file", xmlFile.c_str());
      });
    }
    if (!std || !txt || !xml) {
      EXPECT_TRUE(allocationFailed());
    }
    // Each one made is registered (the names were free) and attached to the
    // root logger; released, it is the caller's.
    for (IAppender* made : {std, txt, xml}) {
      if (made != nullptr) {
        EXPECT_TRUE(releaseAppender(made));
      }
    }
    bool registered = false;
    if (txt != nullptr) {
      Armed armed;
      EXPECT_NO_THROW(registered = registerAppender(txt));
    }
    if (txt != nullptr && !registered) {
      EXPECT_TRUE(allocationFailed());
    }
    EXPECT_TRUE(loggingStillWorks());
    if (txt != nullptr) {
      EXPECT_EQ(releaseAppender(txt), registered);
    }
    delete std;
    delete txt;
    delete xml;
  });
}

class NamedFactory : public IAppenderFactory {
 public:
  const char* getName() override { return "a factory of the host"; }
  IAppender* create(const char* name, va_list) override { return new StdAppender(name); }
};

TEST_F(LoggerAllocationFailure, FactoriesAndFilters) {
  sweepBothWays([&] {
    auto* factory = new NamedFactory;
    bool registered = false;
    ILogFilter* occurrence = nullptr;
    ILogFilter* frequence = nullptr;
    {
      Armed armed;
      EXPECT_NO_THROW({
        registered = registerAppenderFactory(factory);
        occurrence = newLogFilter("Occurrence", 0, 10, 2, 0.5);
        frequence = newLogFilter("frequence", 0, 10, 1000, 0.5);
      });
    }
    std::unique_ptr<ILogFilter> a(occurrence), b(frequence);
    if (!registered || !a || !b) {
      EXPECT_TRUE(allocationFailed());
    }
    EXPECT_EQ(unregisterAppenderFactory(factory), registered);
    delete factory;
  });
}

// A host appender that keeps the texts it is given, and throws when it
// cannot, as such an appender may.
class Collecting : public IAppender {
 public:
  void setSynchronised(bool) override {}
  void append(ILogEvent* event) override { texts.emplace_back(event->getText()); }
  const char* getName() override { return "collecting"; }
  void setFields(int) override {}
  bool hasField(int) override { return true; }
  void setLevel(int) override {}
  bool setFilter(ILogFilter*) override { return false; }
  std::vector<std::string> texts;
};

// Sending through filtered file appenders and a host appender: the event is
// deleted whatever fails, and the mutexes are free again.
TEST_F(LoggerAllocationFailure, Sending) {
  const std::string txtFile = dir_.file("sent.txt");
  const std::string xmlFile = dir_.file("sent.xml");
  sweepBothWays([&] {
    resetLoggers();
    IAppender* txt = newAppender("TxtAppender", "text file", txtFile.c_str());
    IAppender* xml = newAppender("XmlAppender", "xml file", xmlFile.c_str());
    ASSERT_NE(txt, nullptr);
    ASSERT_NE(xml, nullptr);
    // The second of two similar events is written as a clone with a note.
    txt->setFilter(newLogFilter("Occurrence", 0, 10, 1, 0.5));
    xml->setFilter(newLogFilter("Frequence", 0, 10, 100000, 0.5));
    Collecting collecting;
    getLogger(nullptr)->addAppender(&collecting);
    sendAndDisposeMsg(nullptr, newEventStr(ERROR, "disk almost full"));
    ILogEvent* event = newEventStr(ERROR, std::string(600, 'd') + "isk almost full");
    bool sent = false;
    {
      Armed armed;
      EXPECT_NO_THROW(sent = sendAndDisposeMsg(nullptr, event));
    }
    EXPECT_TRUE(sent);
    EXPECT_TRUE(loggingStillWorks());
    getLogger(nullptr)->removeAppender(&collecting);
    resetLoggers();
  });
}

using StandardOutputFailure = zvtest::LoggingTest;

// A throwing std::cout: the StdAppender's entry is dropped, the exception
// leaves no call, and every other thread logs on.
TEST_F(StandardOutputFailure, EntryIsDroppedAndOtherThreadsLogOn) {
  // Takes nothing, as a pipe whose reader has gone.
  class Refusing : public std::streambuf {
   protected:
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
    int_type overflow(int_type) override { return traits_type::eof(); }
  };
  // Throws, as a buffer whose write fails may.
  class Throwing : public std::streambuf {
   protected:
    std::streamsize xsputn(const char*, std::streamsize) override { throw std::ios_base::failure("write error"); }
    int_type overflow(int_type) override { throw std::ios_base::failure("write error"); }
  };
  Refusing refusing;
  Throwing throwing;
  ASSERT_NE(newAppender("StdAppender", "console"), nullptr);
  for (std::streambuf* buffer : {static_cast<std::streambuf*>(&refusing), static_cast<std::streambuf*>(&throwing)}) {
    for (const bool synchronised : {true, false}) {
      sincroniseLoggers(synchronised);
      std::streambuf* previous = std::cout.rdbuf(buffer);
      std::cout.exceptions(std::ios::badbit | std::ios::failbit);
      bool sent = false;
      EXPECT_NO_THROW(sent = sendAndDisposeMsg(nullptr, newEventStr(ERROR, "to a closed pipe")));
      EXPECT_TRUE(sent);
      EXPECT_TRUE(loggingStillWorks());
      EXPECT_TRUE(loggingStillWorks());
      std::cout.exceptions(std::ios::goodbit);
      std::cout.clear();
      std::cout.rdbuf(previous);
    }
  }
  // Standard output that works again is written to again.
  zvtest::CaptureStdout captured;
  sendAndDisposeMsg(nullptr, newEventStr(ERROR, "back"));
  EXPECT_NE(captured.text().find("back"), std::string::npos);
}

}  // namespace
