#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zvParser/property.h>

namespace {

using Owned = std::unique_ptr<IProperty>;

const double kDoubles[] = {2.5, -0.125, 1e300};
const int32_t kInts[] = {7, -8, INT32_MAX};
const char* const kTexts[] = {"alpha", nullptr, "gamma"};
const unsigned char kBoolBytes[] = {1, 0, 2};
const int64_t kLongs[] = {(int64_t{1} << 40) + 5, -((int64_t{1} << 40) + 5), INT64_MIN};

// One row per kind: how to make it (with kCount elements for the arrays,
// taken from the tables above, or from null) and an element to write.
struct KindCase {
  const char* label;
  int kind;
  bool array;
  Owned (*make)(const char* name, size_t count, bool withValues);
  const void* sample;   // what setValue takes for this kind
  size_t sampleSize;    // 0: sample is a text
};

constexpr size_t kCount = 3;
const double kSampleDouble = -3.75;
const int32_t kSampleInt = INT32_MIN;
const unsigned char kSampleBool = 2;
const int64_t kSampleLong = (int64_t{1} << 40) + 5;
const char kSampleText[] = "written";

const KindCase kKinds[] = {
    {"DOUBLE", DOUBLE, false,
     [](const char* n, size_t, bool) { return Owned(newDoubleProperty(n, kDoubles[0])); },
     &kSampleDouble, sizeof(double)},
    {"INT", INT, false,
     [](const char* n, size_t, bool) { return Owned(newInt32Property(n, kInts[0])); },
     &kSampleInt, sizeof(int32_t)},
    {"STRING", STRING, false,
     [](const char* n, size_t, bool) { return Owned(newStringProperty(n, kTexts[0])); },
     kSampleText, 0},
    {"BOOL", BOOL, false,
     [](const char* n, size_t, bool) { return Owned(newBoolProperty(n, true)); },
     &kSampleBool, 1},
    {"VDOUBLE", VDOUBLE, true,
     [](const char* n, size_t c, bool v) { return Owned(newDoubleSetProperty(n, c, v ? kDoubles : nullptr)); },
     &kSampleDouble, sizeof(double)},
    {"VINT", VINT, true,
     [](const char* n, size_t c, bool v) { return Owned(newInt32SetProperty(n, c, v ? kInts : nullptr)); },
     &kSampleInt, sizeof(int32_t)},
    {"VSTRING", VSTRING, true,
     [](const char* n, size_t c, bool v) { return Owned(newStringSetProperty(n, c, v ? kTexts : nullptr)); },
     kSampleText, 0},
    {"VBOOL", VBOOL, true,
     [](const char* n, size_t c, bool v) {
       return Owned(newBoolSetProperty(n, c, v ? reinterpret_cast<const bool*>(kBoolBytes) : nullptr));
     },
     &kSampleBool, 1},
    {"LONG", LONG, false,
     [](const char* n, size_t, bool) { return Owned(newInt64Property(n, kLongs[0])); },
     &kSampleLong, sizeof(int64_t)},
    {"VLONG", VLONG, true,
     [](const char* n, size_t c, bool v) { return Owned(newInt64SetProperty(n, c, v ? kLongs : nullptr)); },
     &kSampleLong, sizeof(int64_t)},
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.label; }

class PropertyKinds : public ::testing::TestWithParam<KindCase> {};
class ArrayKinds : public PropertyKinds {};

void expectElement(const KindCase& c, const void* got, const void* expected) {
  ASSERT_NE(got, nullptr);
  if (c.sampleSize == 0) {
    EXPECT_STREQ(static_cast<const char*>(got), static_cast<const char*>(expected));
    EXPECT_NE(got, expected) << "texts are copied";
  } else {
    EXPECT_EQ(std::memcmp(got, expected, c.sampleSize), 0);
  }
}

TEST_P(PropertyKinds, NameTypeCountAndBounds) {
  const KindCase& c = GetParam();
  Owned p = c.make("speed", kCount, true);
  EXPECT_EQ(p->getType(), c.kind);
  EXPECT_STREQ(p->getName(), "speed");
  EXPECT_EQ(p->getName(), p->getName());
  const size_t count = c.array ? kCount : 1;
  EXPECT_EQ(p->getCount(), count);
  EXPECT_EQ(p->getValue(count), nullptr);
  EXPECT_FALSE(p->setValue(c.sample, count));
  EXPECT_FALSE(p->setValue(nullptr, 0));
}

TEST_P(PropertyKinds, NullNameIsEmptyText) {
  Owned p = GetParam().make(nullptr, kCount, true);
  ASSERT_NE(p->getName(), nullptr);
  EXPECT_STREQ(p->getName(), "");
}

TEST_P(PropertyKinds, ValueRoundTripsAndFailedSetChangesNothing) {
  const KindCase& c = GetParam();
  Owned p = c.make("x", kCount, true);
  const size_t last = p->getCount() - 1;
  ASSERT_TRUE(p->setValue(c.sample, last));
  expectElement(c, p->getValue(last), c.sample);
  EXPECT_FALSE(p->setValue(nullptr, last));
  expectElement(c, p->getValue(last), c.sample);
}

TEST_P(PropertyKinds, WhatGetValueGivesSetValueTakes) {
  const KindCase& c = GetParam();
  Owned source = c.make("a", kCount, true);
  Owned target = c.make("b", kCount, false);
  ASSERT_TRUE(source->setValue(c.sample, 0));
  ASSERT_TRUE(target->setValue(source->getValue(0), 0));
  expectElement(c, target->getValue(0), c.sample);
}

TEST_P(PropertyKinds, CloneIsDeepAndOutlivesTheSource) {
  const KindCase& c = GetParam();
  Owned source = c.make("deep", kCount, true);
  Owned copy(source->clone());
  EXPECT_NE(copy->getName(), source->getName());
  const size_t count = source->getCount();
  ASSERT_TRUE(source->setValue(c.sample, 0));
  Owned reference = c.make("deep", kCount, true);
  source.reset();
  EXPECT_STREQ(copy->getName(), "deep");
  EXPECT_EQ(copy->getType(), c.kind);
  ASSERT_EQ(copy->getCount(), count);
  for (size_t i = 0; i < count; ++i) {
    const void* got = copy->getValue(i);
    const void* want = reference->getValue(i);
    if (want == nullptr) {
      EXPECT_EQ(got, nullptr) << "entry " << i;
    } else {
      expectElement(c, got, want);
    }
  }
}

TEST_P(ArrayKinds, ArrayOfCountZero) {
  const KindCase& c = GetParam();
  for (bool withValues : {false, true}) {
    Owned p = c.make("none", 0, withValues);
    EXPECT_EQ(p->getCount(), 0u);
    EXPECT_EQ(p->getValue(0), nullptr);
    EXPECT_FALSE(p->setValue(c.sample, 0));
  }
}

TEST_P(ArrayKinds, ArrayFromNullValuesIsWritable) {
  const KindCase& c = GetParam();
  Owned p = c.make("later", kCount, false);
  ASSERT_EQ(p->getCount(), kCount);
  for (size_t i = 0; i < kCount; ++i) {
    if (c.sampleSize == 0) {
      EXPECT_EQ(p->getValue(i), nullptr) << "text entries start null";
    }
    ASSERT_TRUE(p->setValue(c.sample, i));
    expectElement(c, p->getValue(i), c.sample);
  }
}

std::string label(const ::testing::TestParamInfo<KindCase>& info) { return info.param.label; }

std::vector<KindCase> arrayKinds() {
  std::vector<KindCase> arrays;
  for (const KindCase& c : kKinds) {
    if (c.array) arrays.push_back(c);
  }
  return arrays;
}

INSTANTIATE_TEST_SUITE_P(AllKinds, PropertyKinds, ::testing::ValuesIn(kKinds), label);
INSTANTIATE_TEST_SUITE_P(AllKinds, ArrayKinds, ::testing::ValuesIn(arrayKinds()), label);

TEST(StringProperty, NullValueIsEmptyText) {
  Owned p(newStringProperty("s", nullptr));
  ASSERT_NE(p->getValue(0), nullptr);
  EXPECT_STREQ(static_cast<const char*>(p->getValue(0)), "");
  EXPECT_EQ(p->getValue(1), nullptr);
}

TEST(StringSetProperty, NullEntriesStayNullAndSourcesMayGo) {
  auto first = std::make_unique<std::string>("one");
  auto third = std::make_unique<std::string>("three");
  const char* source[] = {first->c_str(), nullptr, third->c_str()};
  Owned p(newStringSetProperty("v", 3, source));
  first.reset();
  third.reset();
  EXPECT_STREQ(static_cast<const char*>(p->getValue(0)), "one");
  EXPECT_EQ(p->getValue(1), nullptr);
  EXPECT_STREQ(static_cast<const char*>(p->getValue(2)), "three");
}

TEST(StringSetProperty, SettingAnEntryFromItsOwnText) {
  Owned v(newStringSetProperty("v", 1, kTexts));
  ASSERT_TRUE(v->setValue(v->getValue(0), 0));
  EXPECT_STREQ(static_cast<const char*>(v->getValue(0)), "alpha");
  Owned s(newStringProperty("s", "beta"));
  ASSERT_TRUE(s->setValue(s->getValue(0), 0));
  EXPECT_STREQ(static_cast<const char*>(s->getValue(0)), "beta");
}

TEST(BoolProperty, BytesOtherThanZeroOrOneAreKept) {
  const unsigned char two = 2;
  Owned scalar(newBoolProperty("b", false));
  ASSERT_TRUE(scalar->setValue(&two, 0));
  EXPECT_EQ(*static_cast<const unsigned char*>(scalar->getValue(0)), 2);
  Owned copy(scalar->clone());
  EXPECT_EQ(*static_cast<const unsigned char*>(copy->getValue(0)), 2);

  Owned array(newBoolSetProperty("v", 3, reinterpret_cast<const bool*>(kBoolBytes)));
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(*static_cast<const unsigned char*>(array->getValue(i)), kBoolBytes[i]) << i;
  }
}

TEST(Int64Property, UpperBitsAndSignSurvive) {
  for (int64_t value : kLongs) {
    Owned scalar(newInt64Property("l", 0));
    ASSERT_TRUE(scalar->setValue(&value, 0));
    EXPECT_EQ(*static_cast<const int64_t*>(scalar->getValue(0)), value);
  }
  Owned created(newInt64Property("l", kLongs[0]));
  EXPECT_EQ(*static_cast<const int64_t*>(created->getValue(0)), kLongs[0]);
  Owned array(newInt64SetProperty("v", 3, kLongs));
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(*static_cast<const int64_t*>(array->getValue(i)), kLongs[i]);
}

}  // namespace
