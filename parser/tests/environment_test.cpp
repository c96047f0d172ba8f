// Environments: where apply puts values, overwrite and read-only rules, the
// listing, and several threads at once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <zvParser/environment.h>
#include <zvParser/zvParser.h>

namespace {

using EnvironmentPtr = std::unique_ptr<sys::IEnvironment>;
using CommandPtr = std::unique_ptr<ICommand>;
using PropertyPtr = std::unique_ptr<IProperty>;

const char kBanner[] = "***\n***\n*** ZORVIK LOCAL ENVIRONMENT: \n***\n***\n";

EnvironmentPtr empty() { return EnvironmentPtr(newEnvironmentFromCmd(nullptr)); }

std::string listing(sys::IEnvironment& environment) {
  std::ostringstream out;
  environment.print(out);
  return out.str();
}

int32_t intOf(const IProperty* property) { return *static_cast<const int32_t*>(property->getValue(0)); }

// Applies one command of the given subkind and value holding `property`.
bool applyOne(sys::IEnvironment& environment, const char* subkind, const char* value, IProperty* property) {
  CommandPtr command(newCommand(subkind, value));
  command->addProperty(property);
  return environment.apply(command.get());
}

TEST(Environment, ApplyTargetsByTheSubkindPastTwelveCharacters) {
  EnvironmentPtr environment = empty();
  EXPECT_FALSE(applyOne(*environment, "123456789012", nullptr, newInt32Property("a", 1)));
  EXPECT_FALSE(applyOne(*environment, nullptr, nullptr, newInt32Property("a", 1)));
  EXPECT_FALSE(environment->apply(nullptr));
  EXPECT_EQ(listing(*environment), kBanner);

  EXPECT_TRUE(applyOne(*environment, "anything at SeT", "ignored", newInt32Property("global", 2)));
  EXPECT_TRUE(applyOne(*environment, "............motor", "front", newInt32Property("power", 3)));
  ASSERT_NE(environment->get("GLOBAL", nullptr, "whatever"), nullptr);
  EXPECT_EQ(intOf(environment->get("global", nullptr, nullptr)), 2);
  EXPECT_EQ(intOf(environment->get("power", "MOTOR", "Front")), 3);
  EXPECT_EQ(environment->get("power", nullptr, nullptr), nullptr);
}

TEST(Environment, OverwriteKeepsTheFirstNameAndThePointer) {
  EnvironmentPtr environment = empty();
  PropertyPtr first(newInt32Property("speed", 1));
  PropertyPtr second(newInt32Property("SPEED", 2));
  ASSERT_TRUE(environment->set(first.get(), nullptr, nullptr));
  IProperty* stored = environment->get("speed", nullptr, nullptr);
  ASSERT_TRUE(environment->set(second.get(), nullptr, nullptr));
  EXPECT_EQ(environment->get("Speed", nullptr, nullptr), stored);
  EXPECT_STREQ(stored->getName(), "speed");
  EXPECT_EQ(intOf(stored), 2);
  EXPECT_EQ(listing(*environment), std::string(kBanner) + "\tspeed\t\t\t2\n");
}

TEST(Environment, ReadOnlyRefusesOverwritesOnly) {
  EnvironmentPtr environment = empty();
  PropertyPtr speed(newInt32Property("speed", 1));
  PropertyPtr faster(newInt32Property("speed", 9));
  PropertyPtr other(newInt32Property("other", 5));
  ASSERT_TRUE(environment->set(speed.get(), nullptr, nullptr));
  environment->setReadOnly(true);
  EXPECT_TRUE(environment->isReadOnly());
  EXPECT_FALSE(environment->set(faster.get(), nullptr, nullptr));
  EXPECT_EQ(intOf(environment->get("speed", nullptr, nullptr)), 1);
  EXPECT_TRUE(environment->set(other.get(), "new", "section"));
  environment->setReadOnly(false);
  EXPECT_TRUE(environment->set(faster.get(), nullptr, nullptr));
  EXPECT_EQ(intOf(environment->get("speed", nullptr, nullptr)), 9);
}

TEST(Environment, OnlyScalarKindsAndNonEmptyTextsAreStored) {
  EnvironmentPtr environment = empty();
  const int32_t ints[] = {1, 2};
  PropertyPtr array(newInt32SetProperty("array", 2, ints));
  PropertyPtr blank(newStringProperty("blank", ""));
  EXPECT_FALSE(environment->set(array.get(), nullptr, nullptr));
  EXPECT_FALSE(environment->set(blank.get(), nullptr, nullptr));
  EXPECT_FALSE(environment->set(nullptr, nullptr, nullptr));

  CommandPtr command(newCommand("............SET", nullptr));
  command->addProperty(newInt32SetProperty("array", 2, ints));
  command->addProperty(newStringProperty("name", "zv"));
  command->addProperty(newStringProperty("blank", ""));
  command->addProperty(newBoolProperty("flag", true));
  EXPECT_FALSE(environment->apply(command.get())) << "one refused property fails the apply";
  EXPECT_EQ(listing(*environment), std::string(kBanner) + "\tname\t\t\tzv\n\tflag\t\t\t1\n");
}

TEST(Environment, ValueOfAnotherKindLeavesTheStoredOne) {
  EnvironmentPtr environment = empty();
  PropertyPtr number(newInt32Property("x", 7));
  PropertyPtr text(newStringProperty("x", "seven"));
  PropertyPtr real(newDoubleProperty("X", 7.5));
  ASSERT_TRUE(environment->set(number.get(), nullptr, nullptr));
  EXPECT_FALSE(environment->set(text.get(), nullptr, nullptr));
  EXPECT_FALSE(environment->set(real.get(), nullptr, nullptr));
  IProperty* stored = environment->get("x", nullptr, nullptr);
  EXPECT_EQ(stored->getType(), INT);
  EXPECT_EQ(intOf(stored), 7);
}

TEST(Environment, StringSetFromItsOwnStoredText) {
  EnvironmentPtr environment = empty();
  PropertyPtr name(newStringProperty("name", "first value"));
  ASSERT_TRUE(environment->set(name.get(), nullptr, nullptr));
  IProperty* stored = environment->get("name", nullptr, nullptr);
  EXPECT_TRUE(environment->set(stored, nullptr, nullptr));
  EXPECT_STREQ(static_cast<const char*>(stored->getValue(0)), "first value");
}

TEST(Environment, SectionLookups) {
  EnvironmentPtr environment = empty();
  PropertyPtr one(newInt32Property("v", 1));
  PropertyPtr two(newInt32Property("v", 2));
  PropertyPtr unnamed(newInt32Property("v", 3));
  ASSERT_TRUE(environment->set(one.get(), "motor", "a"));
  ASSERT_TRUE(environment->set(two.get(), "Motor", "B"));
  ASSERT_TRUE(environment->set(unnamed.get(), "pump", nullptr));

  EXPECT_EQ(intOf(environment->get("v", "motor", "b")), 2);
  EXPECT_EQ(intOf(environment->get("v", "MOTOR", nullptr)), 1) << "no section name: the first section";
  EXPECT_EQ(environment->get("v", "motor", "c"), nullptr);
  EXPECT_EQ(environment->get("v", "fan", nullptr), nullptr);
  EXPECT_EQ(intOf(environment->get("v", "pump", nullptr)), 3);
  EXPECT_EQ(environment->get("v", "pump", "none"), nullptr) << "a given name never finds an unnamed section";
}

TEST(Environment, ListingLayout) {
  EnvironmentPtr environment = empty();
  PropertyPtr speed(newDoubleProperty("speed", 2.5));
  PropertyPtr power(newInt32Property("power", 3));
  PropertyPtr big(newInt64Property("big", (int64_t{1} << 40) + 5));
  ASSERT_TRUE(environment->set(speed.get(), nullptr, nullptr));
  ASSERT_TRUE(environment->set(power.get(), "motor", "front"));
  ASSERT_TRUE(environment->set(power.get(), "pump", nullptr));
  ASSERT_TRUE(environment->set(big.get(), "empty", ""));
  EXPECT_EQ(listing(*environment), std::string(kBanner) +
                                       "\tspeed\t\t\t2.5\n"
                                       "\tmotor front power\t3\n"
                                       "\tpump (none) power\t3\n"
                                       "\tempty (none) big\t1099511627781\n");
}

TEST(Environment, ListingUsesTheStreamsFormattingAndLeavesIt) {
  EnvironmentPtr environment = empty();
  PropertyPtr flag(newBoolProperty("flag", true));
  PropertyPtr ratio(newDoubleProperty("ratio", 1.0 / 3));
  ASSERT_TRUE(environment->set(flag.get(), nullptr, nullptr));
  ASSERT_TRUE(environment->set(ratio.get(), nullptr, nullptr));
  std::ostringstream out;
  out << std::boolalpha;
  out.precision(3);
  environment->print(out);
  EXPECT_EQ(out.str(), std::string(kBanner) + "\tflag\t\t\ttrue\n\tratio\t\t\t0.333\n");
}

TEST(Environment, FromCommandAppliesEverySubCommandInOrder) {
  CommandPtr root(newCommand(nullptr, nullptr));
  ICommand* global = newCommand("............set", nullptr);
  global->addProperty(newInt32Property("level", 1));
  ICommand* again = newCommand("............SET", nullptr);
  again->addProperty(newInt32Property("LEVEL", 2));
  root->addCommand(global);
  root->addCommand(again);
  EnvironmentPtr environment(newEnvironmentFromCmd(root.get()));
  EXPECT_EQ(intOf(environment->get("level", nullptr, nullptr)), 2);
  root.reset();
  EXPECT_EQ(intOf(environment->get("level", nullptr, nullptr)), 2) << "the environment holds copies";
}

TEST(Environment, MissingFileGivesNull) {
  EXPECT_EQ(newEnvironmentFromFile(nullptr), nullptr);
  EXPECT_EQ(newEnvironmentFromFile("/nonexistent/zv/environment.txt"), nullptr);
}

// A flat-ascii file in a scratch directory, removed with the fixture.
class EnvironmentFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zv-environment-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/settings.txt";
  }
  void TearDown() override {
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
  }
  void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }

  std::string dir_;
  std::string path_;
};

TEST_F(EnvironmentFile, GlobalAndNamedSectionsInFileOrder) {
  write(".environment.SET()  {\n"
        "\tspeed,double,2.5\n"
        "\tName,string,\"zv\"\n"
        "}\n\n"
        ".environment.Motor(\"Front\")  {\n"
        "\tpower,INT,3\n"
        "}\n\n");
  EnvironmentPtr environment(newEnvironmentFromFile(path_.c_str()));
  ASSERT_NE(environment, nullptr);
  EXPECT_STREQ(static_cast<const char*>(environment->get("NAME", nullptr, nullptr)->getValue(0)), "zv");
  EXPECT_EQ(intOf(environment->get("Power", "motor", "FRONT")), 3);
  EXPECT_EQ(listing(*environment), std::string(kBanner) +
                                       "\tspeed\t\t\t2.5\n"
                                       "\tName\t\t\tzv\n"
                                       "\tMotor Front power\t3\n");
}

// A directory opens as a file but gives a read error: no environment, and
// no exception out of the export.
TEST_F(EnvironmentFile, DirectoryGivesNull) {
  sys::IEnvironment* environment = nullptr;
  EXPECT_NO_THROW(environment = newEnvironmentFromFile(dir_.c_str()));
  EXPECT_EQ(environment, nullptr);
  delete environment;
}

TEST(Environment, SeveralThreadsReadAndSetAtOnce) {
  EnvironmentPtr environment = empty();
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::atomic<bool> wrongKind{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        PropertyPtr value(newInt32Property("shared", i));
        PropertyPtr own(newInt32Property(("own" + std::to_string(t)).c_str(), i));
        environment->set(value.get(), nullptr, nullptr);
        environment->set(own.get(), "section", std::to_string(i % 3).c_str());
        environment->setReadOnly(i % 7 == 0);
        environment->isReadOnly();
        IProperty* read = environment->get("shared", nullptr, nullptr);
        if (read != nullptr && read->getType() != INT) wrongKind = true;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(wrongKind);
  environment->setReadOnly(false);
  for (int t = 0; t < kThreads; ++t) {
    for (const char* section : {"0", "1", "2"}) {
      EXPECT_NE(environment->get(("own" + std::to_string(t)).c_str(), "section", section), nullptr);
    }
  }
}

}  // namespace
