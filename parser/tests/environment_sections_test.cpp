// Finding sections among many: the work grows with the number of sections
// applied, not with its square, and lookups keep their results. Built from
// the environment's own sources, which the library hides, to count the
// sections each lookup looks at.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <zvParser/zvParser.h>

#include "environment.h"

namespace {

using CommandPtr = std::unique_ptr<ICommand>;

int32_t intOf(const IProperty* property) { return *static_cast<const int32_t*>(property->getValue(0)); }

// Applies `count` commands, each setting `power` in a new section of the kind
// motor, and returns the sections looked at on the way.
size_t sectionsExaminedApplying(int count) {
  zv_parser::ZvEnvironment environment;
  for (int i = 0; i < count; ++i) {
    const std::string name = "unit" + std::to_string(i);
    CommandPtr command(newCommand("............motor", name.c_str()));
    command->addProperty(newInt32Property("power", i));
    EXPECT_TRUE(environment.apply(command.get()));
  }
  for (int i : {0, count / 2, count - 1}) {
    const std::string name = "UNIT" + std::to_string(i);
    const IProperty* power = environment.get("power", "Motor", name.c_str());
    EXPECT_TRUE(power != nullptr && intOf(power) == i) << name;
  }
  return environment.sectionsExamined();
}

TEST(EnvironmentSections, ManySectionsOfOneKindTakeLinearWork) {
  const size_t thousand = sectionsExaminedApplying(1000);
  const size_t eight_thousand = sectionsExaminedApplying(8000);
  // Each command finds its section twice (set looks before it adds), each
  // time comparing it with a few dozen sections at most.
  EXPECT_LE(eight_thousand, size_t{128} * 8000);
  // Eight times the sections, a little more than eight times the work; the
  // square would be 64 times.
  EXPECT_LE(eight_thousand, 12 * thousand) << "grows faster than the number of sections";
}

// The lookup as written out: the sections of a kind in order of creation, the
// first of them when no section name is given, else the first whose section
// name equals it, A-Z folded; an unnamed section never matches a name.
class SectionModel {
 public:
  std::optional<size_t> find(const std::string& kind, const std::optional<std::string>& name) const {
    for (size_t i = 0; i < sections_.size(); ++i) {
      if (fold(sections_[i].kind) != fold(kind)) continue;
      if (!name) return i;
      if (sections_[i].name && fold(*sections_[i].name) == fold(*name)) return i;
    }
    return std::nullopt;
  }
  size_t create(const std::string& kind, const std::optional<std::string>& name) {
    sections_.push_back({kind, name});
    return sections_.size() - 1;
  }

 private:
  static std::string fold(std::string text) {
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
  }
  struct Section {
    std::string kind;
    std::optional<std::string> name;
  };
  std::vector<Section> sections_;
};

// Random sets and gets over few kinds and names that differ in letter case,
// in non-ASCII letters (never folded), or are empty or missing, against the
// lookup as written out.
TEST(EnvironmentSections, LookupsFindTheFirstMatchingSectionInCreationOrder) {
  const std::vector<std::string> kinds{"motor", "MOTOR", "Pump", "p\xc3\xa4" "d", "P\xc3\x84" "D"};
  const std::vector<std::optional<std::string>> names{std::nullopt, "", "a", "A", "b", "\xc3\xa4", "\xc3\x84", "a b"};
  std::mt19937 engine(3108);
  const auto pick = [&engine](const auto& from) { return from[engine() % from.size()]; };

  zv_parser::ZvEnvironment environment;
  SectionModel model;
  std::vector<std::optional<size_t>> holder;  // the section holding v<i>
  for (int i = 0; i < 3000; ++i) {
    const std::string kind = pick(kinds);
    const std::optional<std::string> name = pick(names);
    const std::string value_name = "v" + std::to_string(i);
    std::unique_ptr<IProperty> value(newInt32Property(value_name.c_str(), i));
    ASSERT_TRUE(environment.set(value.get(), kind.c_str(), name ? name->c_str() : nullptr));
    const std::optional<size_t> found = model.find(kind, name);
    holder.push_back(found ? found : model.create(kind, name));
  }
  for (int q = 0; q < 3000; ++q) {
    const std::string kind = pick(kinds);
    const std::optional<std::string> name = pick(names);
    const int i = static_cast<int>(engine() % holder.size());
    const std::string value_name = "V" + std::to_string(i);
    const IProperty* got = environment.get(value_name.c_str(), kind.c_str(), name ? name->c_str() : nullptr);
    const std::optional<size_t> section = model.find(kind, name);
    if (section && section == holder[static_cast<size_t>(i)]) {
      ASSERT_NE(got, nullptr) << kind << " " << name.value_or("(null)") << " " << i;
      EXPECT_EQ(intOf(got), i);
    } else {
      EXPECT_EQ(got, nullptr) << kind << " " << name.value_or("(null)") << " " << i;
    }
  }
}

}  // namespace
