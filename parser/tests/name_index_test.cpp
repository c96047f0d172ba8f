// The name index of commands under names chosen by an attacker: names from
// files and messages must not be able to pile up in one probe run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "crafted_names.h"
#include "keyed_hash.h"
#include "name_index.h"
#include "names.h"

namespace {

using zv_parser::NameIndex;

// SipHash-2-4 of the published test: key 00 01 .. 0f, messages 00 01 .. of
// length 0 and 15. The keyed hash of the names runs one round less per word
// and one less at the end, through the same code.
TEST(KeyedHash, SipHashGivesThePublishedValues) {
  const zv_parser::HashKey key{0x0706050403020100u, 0x0f0e0d0c0b0a0908u};
  zv_parser::SipHash<2, 4> empty(key);
  EXPECT_EQ(empty.finish(0, 0), 0x726fdb47dd0e0e31u);
  zv_parser::SipHash<2, 4> fifteen(key);
  fifteen.addWord(0x0706050403020100u);
  EXPECT_EQ(fifteen.finish(0x000e0d0c0b0a0908u, 15), 0xa129ca6149be45e5u);
}

class CraftedNames : public ::testing::TestWithParam<bool> {};

TEST_P(CraftedNames, SpreadOverTheTableInsteadOfSharingOneRun) {
  const bool caseSensitive = GetParam();
  const std::vector<std::string> names = zvtest::namesOfOneUnkeyedState(10000);
  // They are an attack on the unkeyed hash: one value for every name.
  const uint32_t common = zvtest::unkeyedHash(names[0].c_str(), caseSensitive);
  for (const std::string& name : names) ASSERT_EQ(zvtest::unkeyedHash(name.c_str(), caseSensitive), common);

  NameIndex<const std::string> index(caseSensitive);
  for (const std::string& name : names) {
    if (index.find(name.c_str(), 0) == nullptr) index.add(name.c_str(), &name);
  }
  // The table is at most half full. With names spread as random ones are,
  // the longest run grows with the logarithm of the number of names (about
  // 20 here), and a run of 100 has odds far below 1e-20; sharing one hash
  // value, the names would make one run of 10000.
  EXPECT_LE(index.longestRun(), 100u);
  for (const std::string& name : names) ASSERT_EQ(index.find(name.c_str(), 0), &name) << name;
  for (const std::string& name : names) ASSERT_EQ(index.find(name.c_str(), 1), nullptr) << name;
}

INSTANTIATE_TEST_SUITE_P(NameIndex, CraftedNames, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "CaseSensitive" : "Folded"; });

// What another process makes of the same names: the hash of each, one a line.
std::string hashesInAnotherProcess(const std::vector<std::string>& names) {
  std::string command = ZV_NAME_HASH_PEER;
  for (const std::string& name : names) command += " " + name;
  FILE* peer = popen(command.c_str(), "r");
  if (peer == nullptr) return "no peer";
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, peer) != nullptr) output += buffer;
  return pclose(peer) == 0 ? output : "peer failed";
}

TEST(HashName, KeyIsDrawnForEachProcess) {
  const std::vector<std::string> names = {"speed", "Motor", "a", "settings.value.of.some.length"};
  std::string here;
  for (const std::string& name : names) {
    here += std::to_string(zv_parser::hashName(name.c_str(), true)) + "\n";
    // Folding happens before the hash: case variants hash alike.
    std::string upper = name;
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    EXPECT_EQ(zv_parser::hashName(name.c_str(), false), zv_parser::hashName(upper.c_str(), false));
  }
  const std::string first = hashesInAnotherProcess(names);
  const std::string second = hashesInAnotherProcess(names);
  ASSERT_NE(first.find('\n'), std::string::npos) << first;
  // Four 32-bit values each: equal lists by chance have odds of 2^-128.
  EXPECT_NE(first, second);
  EXPECT_NE(first, here);
}

}  // namespace
