#include <zvJVLoader/globalrefs.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Stand-ins for references: the registry never looks behind them.
jobject ref(int n) { return reinterpret_cast<jobject>(static_cast<intptr_t>(0x1000 + n)); }

TEST(GlobalRefs, LookupBeforeAnyAddFindsNothingAndAddsStillWork) {
  EXPECT_EQ(getGlobalObjectRef("zv/utils/serialize/ICommand"), nullptr);
  EXPECT_TRUE(addGlobalObjectRef("zv/utils/serialize/ICommand", ref(1)));
  EXPECT_EQ(getGlobalObjectRef("zv/utils/serialize/ICommand"), ref(1));
}

TEST(GlobalRefs, NullAndEmptyKeysAreRefused) {
  EXPECT_FALSE(addGlobalObjectRef(nullptr, ref(1)));
  EXPECT_FALSE(addGlobalObjectRef("", ref(2)));
  EXPECT_EQ(getGlobalObjectRef(nullptr), nullptr);
  EXPECT_EQ(getGlobalObjectRef(""), nullptr);
}

TEST(GlobalRefs, FirstValueUnderAKeyStays) {
  EXPECT_TRUE(addGlobalObjectRef("key", ref(1)));
  EXPECT_FALSE(addGlobalObjectRef("key", ref(2)));
  EXPECT_EQ(getGlobalObjectRef("key"), ref(1));
}

TEST(GlobalRefs, KeysAreCaseSensitiveAndCompareAsUnsignedBytes) {
  struct Case {
    const char* key;
    int value;
  };
  const Case cases[] = {{"a", 1}, {"A", 2}, {"ab", 3}, {"a\x80", 4}, {"a\x7f", 5}, {"zv/ICmdCreator::singleton", 6}};
  for (const Case& c : cases) EXPECT_TRUE(addGlobalObjectRef(c.key, ref(c.value))) << c.key;
  for (const Case& c : cases) EXPECT_EQ(getGlobalObjectRef(c.key), ref(c.value)) << c.key;
  EXPECT_EQ(getGlobalObjectRef("B"), nullptr);
  EXPECT_EQ(getGlobalObjectRef("a\x81"), nullptr);
}

TEST(GlobalRefs, NullValueIsStoredAndBlocksTheKey) {
  EXPECT_TRUE(addGlobalObjectRef("empty", nullptr));
  EXPECT_EQ(getGlobalObjectRef("empty"), nullptr);
  EXPECT_FALSE(addGlobalObjectRef("empty", ref(1)));
  EXPECT_EQ(getGlobalObjectRef("empty"), nullptr);
}

TEST(GlobalRefs, RegistryKeepsItsOwnCopyOfTheKey) {
  std::string key = "zv/utils/serialize/IProperty";
  EXPECT_TRUE(addGlobalObjectRef(key.c_str(), ref(7)));
  std::memset(key.data(), 'x', key.size());
  key = "changed";
  EXPECT_EQ(getGlobalObjectRef("zv/utils/serialize/IProperty"), ref(7));
}

}  // namespace
