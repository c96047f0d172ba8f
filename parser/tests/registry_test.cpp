#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "preparser_registry.h"

namespace {

class NamedFactory final : public IPreParserFactory {
 public:
  NamedFactory(const char* kind, int* deleted) : kind_(kind), deleted_(deleted) {}
  ~NamedFactory() override { ++*deleted_; }
  const char* getKind() const override { return kind_.c_str(); }
  IPreParser* create(const char*) override { return nullptr; }

 private:
  std::string kind_;
  int* deleted_;
};

TEST(PreParserRegistry, OrderedIgnoringCaseAndFirstOfAKindStays) {
  int deleted = 0;
  {
    zv_parser::PreParserRegistry registry;
    auto* binary = new NamedFactory("flatBinary", &deleted);
    auto* ascii = new NamedFactory("flatAscii", &deleted);
    int duplicateDeleted = 0;
    NamedFactory duplicate("FLATASCII", &duplicateDeleted);
    EXPECT_TRUE(registry.registerFactory(binary));
    EXPECT_TRUE(registry.registerFactory(ascii));
    EXPECT_FALSE(registry.registerFactory(&duplicate));

    std::vector<std::string> kinds;
    for (const char* kind : registry.kinds()) kinds.emplace_back(kind);
    EXPECT_EQ(kinds, (std::vector<std::string>{"flatAscii", "flatBinary"}));
    EXPECT_EQ(registry.findFactory("FlatASCII"), ascii);
    EXPECT_EQ(registry.findFactory("flatbinary"), binary);
    EXPECT_EQ(registry.findFactory("flatAscii "), nullptr);
    EXPECT_EQ(registry.findFactory(nullptr), nullptr);
    EXPECT_EQ(deleted, 0);
  }
  EXPECT_EQ(deleted, 2) << "the registry deletes what it took, and only that";
}

}  // namespace
