#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zvParser/command.h>

namespace {

using Owned = std::unique_ptr<ICommand>;

std::string text(const char* s) { return s == nullptr ? "(null)" : s; }

TEST(Command, NullTextsAndEmptyLists) {
  Owned c(newCommand(nullptr, nullptr));
  EXPECT_EQ(c->getSubkind(), nullptr);
  EXPECT_EQ(c->getValue(), nullptr);
  EXPECT_EQ(c->getParent(), nullptr);
  EXPECT_EQ(c->getCommandCount(), 0u);
  EXPECT_EQ(c->getPropertyCount(), 0u);
  EXPECT_EQ(c->getCommand(0), nullptr);
  EXPECT_EQ(c->getProperty(0), nullptr);
}

TEST(Command, TextsAreCopied) {
  std::string subkind = "machine", value = "unit 1";
  Owned c(newCommand(subkind.c_str(), value.c_str()));
  subkind.assign("changed");
  value.assign("changed");
  EXPECT_STREQ(c->getSubkind(), "machine");
  EXPECT_STREQ(c->getValue(), "unit 1");
}

// Properties named a, A, b, a, B (in that order), looked up by name and k.
class PropertyLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a", "A", "b", "a", "B"}) {
      IProperty* p = newInt32Property(name, 0);
      added.push_back(p);
      ASSERT_TRUE(c->addProperty(p));
    }
  }
  Owned c{newCommand("c", nullptr)};
  std::vector<IProperty*> added;
};

TEST_F(PropertyLookup, KthMatchWithAndWithoutFolding) {
  struct Row {
    const char* name;
    size_t k;
    bool caseSensitive;
    int expected;  // index into `added`, -1 for null
  };
  const Row rows[] = {
      {"A", 0, true, 1},  {"A", 1, true, -1}, {"a", 0, true, 0},  {"a", 1, true, 3},
      {"a", 2, true, -1}, {"A", 0, false, 0}, {"A", 1, false, 1}, {"A", 2, false, 3},
      {"A", 3, false, -1}, {"b", 1, false, 4}, {"b", 1, true, -1}, {"c", 0, false, -1},
      {"", 0, false, -1}, {nullptr, 0, false, -1}, {nullptr, 0, true, -1},
  };
  for (const Row& r : rows) {
    IProperty* want = r.expected < 0 ? nullptr : added[r.expected];
    EXPECT_EQ(c->findProperty(r.name, r.k, r.caseSensitive), want)
        << text(r.name) << " k=" << r.k << " caseSensitive=" << r.caseSensitive;
  }
}

TEST_F(PropertyLookup, RemovingFromTheMiddle) {
  IProperty* removed = added[1];
  ASSERT_TRUE(c->removeProperty(removed));
  EXPECT_EQ(c->getPropertyCount(), 4u);
  EXPECT_EQ(c->getProperty(1), added[2]);
  EXPECT_EQ(c->findProperty("A", 0, true), nullptr);
  EXPECT_EQ(c->findProperty("A", 1, false), added[3]);
  EXPECT_FALSE(c->removeProperty(removed));
  EXPECT_FALSE(c->removeProperty(nullptr));
  EXPECT_STREQ(removed->getName(), "A") << "still the caller's, usable";
  delete removed;

  ASSERT_TRUE(c->removeProperty(added[0]));
  EXPECT_EQ(c->findProperty("a", 0, true), added[3]);
  delete added[0];
}

TEST_F(PropertyLookup, FindsFollowAddsAndRemovesMadeAfterAFind) {
  ASSERT_EQ(c->findProperty("a", 1, false), added[1]);
  IProperty* late = newInt32Property("A", 9);
  ASSERT_TRUE(c->addProperty(late));
  EXPECT_EQ(c->findProperty("a", 3, false), late);
  EXPECT_EQ(c->findProperty("A", 1, true), late);
  ASSERT_TRUE(c->removeProperty(added[0]));
  delete added[0];
  EXPECT_EQ(c->findProperty("a", 0, false), added[1]);
  EXPECT_EQ(c->findProperty("a", 0, true), added[3]);
}

// Whether two keys name the same items: nulls only match nulls, texts match
// byte for byte, or with A-Z folded.
bool sameName(const char* a, const char* b, bool caseSensitive) {
  if (a == nullptr || b == nullptr) return a == b;
  if (caseSensitive) return std::strcmp(a, b) == 0;
  for (;; ++a, ++b) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (fold(*a) != fold(*b)) return false;
    if (*a == 0) return true;
  }
}

// Adds, finds and removes in a long random interleaving, on names that
// repeat in several letter cases, checked against a walk of the list: the
// k-th match of a find is the k-th such item in list order.
TEST(Command, FindsAgreeWithTheListThroughAddsAndRemoves) {
  const char* const names[] = {"alpha", "ALPHA", "Alpha", "beta", "Beta", "", "g\xc9", "G\xc9", "g\xe9", "x1",
                               "x2", "x3", "x4", "x5", "x6", "x7", "x8", "x9", "X9", "delta.long.name"};
  constexpr size_t kNames = sizeof names / sizeof names[0];
  std::mt19937 random(29);
  Owned props(newCommand("p", nullptr));
  Owned subs(newCommand("s", nullptr));
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  // A name of the table, a fresh one (so the index grows), or null.
  auto anyName = [&](std::string& scratch) -> const char* {
    const size_t r = pick(kNames + 6);
    if (r < kNames) return names[r];
    if (r < kNames + 5) {
      scratch = "n" + std::to_string(pick(400));
      return scratch.c_str();
    }
    return nullptr;
  };
  std::string scratch;
  for (int step = 0; step < 20000; ++step) {
    const size_t action = pick(10);
    if (action < 5) {
      const char* name = anyName(scratch);
      ASSERT_TRUE(props->addProperty(newInt32Property(name == nullptr ? "" : name, step)));
      ASSERT_TRUE(subs->addCommand(newCommand(name, nullptr)));
    } else if (action < 7 && props->getPropertyCount() > 0) {
      IProperty* p = props->getProperty(pick(props->getPropertyCount()));
      ASSERT_TRUE(props->removeProperty(p));
      delete p;
      ICommand* c = subs->getCommand(pick(subs->getCommandCount()));
      ASSERT_TRUE(subs->removeCommand(c));
      delete c;
    } else {
      const char* name = anyName(scratch);
      const bool caseSensitive = pick(2) == 0;
      const size_t k = pick(4);
      IProperty* wantProperty = nullptr;
      for (size_t i = 0, seen = 0; i < props->getPropertyCount(); ++i) {
        IProperty* p = props->getProperty(i);
        if (name != nullptr && sameName(p->getName(), name, caseSensitive) && seen++ == k) {
          wantProperty = p;
          break;
        }
      }
      ICommand* wantCommand = nullptr;
      for (size_t i = 0, seen = 0; i < subs->getCommandCount(); ++i) {
        ICommand* c = subs->getCommand(i);
        if (sameName(c->getSubkind(), name, caseSensitive) && seen++ == k) {
          wantCommand = c;
          break;
        }
      }
      ASSERT_EQ(props->findProperty(name, k, caseSensitive), wantProperty)
          << "step " << step << " " << text(name) << " k=" << k << " caseSensitive=" << caseSensitive;
      ASSERT_EQ(subs->findCommand(name, k, caseSensitive), wantCommand)
          << "step " << step << " " << text(name) << " k=" << k << " caseSensitive=" << caseSensitive;
    }
  }
}

// Every byte value at every position of the first word and past it: a find
// ignoring case matches exactly the names equal with A-Z folded, and no
// other byte (not '@', '[', '`', '{', nor bytes above 127) is folded.
TEST(Command, FoldingCoversEveryByteAtEveryPosition) {
  Owned c(newCommand("c", nullptr));
  std::vector<std::string> names;
  for (int b = 1; b < 256; ++b) {
    for (size_t position = 0; position < 12; ++position) {
      names.push_back(std::string(position, 'q') + static_cast<char>(b) + "Tail.Of.Name");
      ASSERT_TRUE(c->addProperty(newInt32Property(names.back().c_str(), b)));
    }
  }
  for (size_t i = 0; i < names.size(); ++i) {
    std::string swapped = names[i];
    for (char& ch : swapped) {
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
      else if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    }
    IProperty* first = nullptr;
    for (size_t j = 0; j < c->getPropertyCount() && first == nullptr; ++j) {
      if (sameName(c->getProperty(j)->getName(), swapped.c_str(), false)) first = c->getProperty(j);
    }
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(c->findProperty(swapped.c_str(), 0, false), first) << i;
    ASSERT_EQ(c->findProperty(names[i].c_str(), 0, true), c->getProperty(i)) << i;
  }
}

// Many distinct names and many items of one name, found after every add.
TEST(Command, FindThenAddOverManyNames) {
  Owned c(newCommand("c", nullptr));
  std::vector<IProperty*> same;
  for (int i = 0; i < 30000; ++i) {
    const std::string name = "Name" + std::to_string(i);
    ASSERT_EQ(c->findProperty(name.c_str(), 0, false), nullptr);
    IProperty* p = newInt32Property(name.c_str(), i);
    ASSERT_TRUE(c->addProperty(p));
    ASSERT_EQ(c->findProperty(("NAME" + std::to_string(i)).c_str(), 0, false), p);
    IProperty* twin = newInt32Property("twin", i);
    ASSERT_TRUE(c->addProperty(twin));
    same.push_back(twin);
  }
  for (size_t k = 0; k < same.size(); k += 997) EXPECT_EQ(c->findProperty("TWIN", k, false), same[k]);
  EXPECT_EQ(c->findProperty("twin", same.size() - 1, true), same.back());
  EXPECT_EQ(c->findProperty("twin", same.size(), true), nullptr);
  EXPECT_EQ(c->findProperty("Name17", 0, true), c->getProperty(34));
}

TEST(Command, ConcurrentFindsOnASharedTree) {
  Owned c(newCommand("root", nullptr));
  std::vector<ICommand*> children;
  for (int i = 0; i < 200; ++i) {
    children.push_back(newCommand(("child" + std::to_string(i % 50)).c_str(), nullptr));
    c->addCommand(children.back());
  }
  // The first finds all start together on indexes that no find has used yet.
  std::atomic<int> waiting{8};
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      waiting.fetch_sub(1);
      while (waiting.load() != 0) std::this_thread::yield();
      for (int i = 0; i < 200; ++i) {
        const int n = (i + t) % 200;
        const std::string upper = "CHILD" + std::to_string(n % 50);
        if (c->findCommand(upper.c_str(), static_cast<size_t>(n / 50), (t % 2) == 0) !=
            ((t % 2) == 0 ? nullptr : children[n])) {
          wrong.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Command, SubkindLookupTellsNullFromEmpty) {
  Owned c(newCommand("root", nullptr));
  ICommand* nullKind = newCommand(nullptr, "n");
  ICommand* emptyKind = newCommand("", "e");
  ICommand* upper = newCommand("Part", "1");
  ICommand* lower = newCommand("part", "2");
  for (ICommand* child : {nullKind, emptyKind, upper, lower}) ASSERT_TRUE(c->addCommand(child));
  struct Row {
    const char* subkind;
    size_t k;
    bool caseSensitive;
    ICommand* expected;
  };
  const Row rows[] = {
      {nullptr, 0, true, nullKind}, {nullptr, 1, false, nullptr}, {"", 0, true, emptyKind},
      {"", 1, false, nullptr},      {"part", 0, true, lower},     {"PART", 0, false, upper},
      {"PART", 1, false, lower},    {"PART", 0, true, nullptr},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(c->findCommand(r.subkind, r.k, r.caseSensitive), r.expected)
        << text(r.subkind) << " k=" << r.k << " caseSensitive=" << r.caseSensitive;
  }
  EXPECT_EQ(c->getCommand(4), nullptr);
}

TEST(Command, NonAsciiBytesAreNeitherFoldedNorSignedInOrder) {
  Owned c(newCommand("root", nullptr));
  // 0xC9 sorts after 'z' as an unsigned byte; folding leaves it alone.
  IProperty* high = newInt32Property("\xc9t\xc9", 1);
  IProperty* low = newInt32Property("zeta", 2);
  ASSERT_TRUE(c->addProperty(high));
  ASSERT_TRUE(c->addProperty(low));
  EXPECT_EQ(c->findProperty("\xc9T\xc9", 0, false), high);
  EXPECT_EQ(c->findProperty("\xe9t\xe9", 0, false), nullptr);
  EXPECT_EQ(c->findProperty("ZETA", 0, false), low);
}

TEST(Command, ParentLinkIsSetOnce) {
  Owned a(newCommand("a", nullptr));
  Owned b(newCommand("b", nullptr));
  Owned child(newCommand("child", nullptr));
  EXPECT_TRUE(child->setParent(a.get()));
  EXPECT_FALSE(child->setParent(b.get()));
  EXPECT_EQ(child->getParent(), a.get());
  Owned fresh(newCommand("fresh", nullptr));
  EXPECT_TRUE(fresh->setParent(nullptr));
  EXPECT_EQ(fresh->getParent(), nullptr);
}

TEST(Command, AddingAHeldChildIsRefused) {
  Owned a(newCommand("a", nullptr));
  Owned b(newCommand("b", nullptr));
  ICommand* child = newCommand("child", nullptr);
  EXPECT_TRUE(a->addCommand(child));
  EXPECT_FALSE(a->addCommand(child));
  EXPECT_FALSE(b->addCommand(child));
  EXPECT_FALSE(a->addCommand(nullptr));
  EXPECT_EQ(a->getCommandCount(), 1u);
  EXPECT_EQ(b->getCommandCount(), 0u);
  EXPECT_EQ(child->getParent(), a.get());
}

TEST(Command, CyclesAreRefused) {
  Owned root(newCommand("root", nullptr));
  ICommand* middle = newCommand("middle", nullptr);
  ICommand* leaf = newCommand("leaf", nullptr);
  ASSERT_TRUE(root->addCommand(middle));
  ASSERT_TRUE(middle->addCommand(leaf));
  EXPECT_FALSE(root->addCommand(root.get()));
  EXPECT_FALSE(leaf->addCommand(root.get()));
  EXPECT_FALSE(leaf->addCommand(middle));
  EXPECT_FALSE(leaf->addCommand(leaf));
  EXPECT_EQ(root->getParent(), nullptr);
  EXPECT_EQ(leaf->getCommandCount(), 0u);
}

TEST(Command, RemovedChildCanBeAddedAgain) {
  Owned a(newCommand("a", nullptr));
  Owned b(newCommand("b", nullptr));
  ICommand* first = newCommand("x", "1");
  ICommand* middle = newCommand("x", "2");
  ICommand* last = newCommand("x", "3");
  for (ICommand* child : {first, middle, last}) ASSERT_TRUE(a->addCommand(child));
  ASSERT_TRUE(a->removeCommand(middle));
  EXPECT_FALSE(a->removeCommand(middle));
  EXPECT_EQ(a->getCommand(1), last);
  EXPECT_EQ(a->findCommand("x", 1, true), last);
  EXPECT_EQ(a->findCommand("X", 2, false), nullptr);
  EXPECT_EQ(middle->getParent(), nullptr);
  EXPECT_TRUE(b->addCommand(middle));
  EXPECT_EQ(middle->getParent(), b.get());
}

// Structural equality of two trees, with no item shared between them.
void expectSameTree(const ICommand* a, const ICommand* b) {
  ASSERT_NE(a, b);
  EXPECT_EQ(text(a->getSubkind()), text(b->getSubkind()));
  EXPECT_EQ(text(a->getValue()), text(b->getValue()));
  ASSERT_EQ(a->getPropertyCount(), b->getPropertyCount());
  for (size_t i = 0; i < a->getPropertyCount(); ++i) {
    const IProperty* p = a->getProperty(i);
    const IProperty* q = b->getProperty(i);
    ASSERT_NE(p, q);
    EXPECT_STREQ(p->getName(), q->getName());
    EXPECT_EQ(p->getType(), q->getType());
    EXPECT_EQ(p->getCount(), q->getCount());
    EXPECT_EQ(*static_cast<const int32_t*>(p->getValue(0)), *static_cast<const int32_t*>(q->getValue(0)));
  }
  ASSERT_EQ(a->getCommandCount(), b->getCommandCount());
  for (size_t i = 0; i < a->getCommandCount(); ++i) {
    EXPECT_EQ(b->getCommand(i)->getParent(), b);
    expectSameTree(a->getCommand(i), b->getCommand(i));
  }
}

TEST(Command, CloneOfNestedTreeIsEqualAndIndependent) {
  auto source = std::make_unique<Owned>(newCommand("root", "r"));
  ICommand* root = source->get();
  ICommand* holder = newCommand("holder", nullptr);
  root->addProperty(newInt32Property("n", 1));
  root->addProperty(newInt32Property("N", 2));
  root->addCommand(holder);
  root->addCommand(newCommand(nullptr, nullptr));
  holder->setParent(nullptr);
  holder->addProperty(newInt32Property("deep", 3));
  ICommand* leaf = newCommand("leaf", "");
  holder->addCommand(leaf);
  leaf->addProperty(newInt32Property("deeper", 4));

  Owned copy(root->clone());
  EXPECT_EQ(copy->getParent(), nullptr);
  expectSameTree(root, copy.get());
  EXPECT_EQ(copy->findProperty("N", 1, false), copy->getProperty(1));
  source.reset();
  EXPECT_STREQ(copy->getCommand(0)->getCommand(0)->getSubkind(), "leaf");
  EXPECT_EQ(*static_cast<const int32_t*>(copy->getCommand(0)->getCommand(0)->getProperty(0)->getValue(0)), 4);
}

TEST(Command, DeepTreesAreClonedAndDeletedWithoutRecursion) {
  Owned root(newCommand("level", "0"));
  ICommand* tip = root.get();
  for (int i = 1; i < 200000; ++i) {
    ICommand* next = newCommand("level", std::to_string(i).c_str());
    ASSERT_TRUE(tip->addCommand(next));
    tip = next;
  }
  tip->addProperty(newInt32Property("bottom", 1));
  Owned copy(root->clone());
  const ICommand* walk = copy.get();
  size_t depth = 0;
  while (walk->getCommandCount() != 0) {
    walk = walk->getCommand(0);
    ++depth;
  }
  EXPECT_EQ(depth, 199999u);
  EXPECT_STREQ(walk->getValue(), "199999");
  EXPECT_EQ(walk->getPropertyCount(), 1u);
}

// A foreign command implementation records the order in which items die.
std::vector<std::string> deaths;

struct Recorder : IProperty {
  explicit Recorder(std::string n) : name(std::move(n)) {}
  ~Recorder() override { deaths.push_back(name); }
  IProperty* clone() const override { return new Recorder(name); }
  int getType() const override { return INT; }
  const char* getName() const override { return name.c_str(); }
  size_t getCount() const override { return 1; }
  const void* getValue(size_t) const override { return nullptr; }
  bool setValue(const void*, size_t) override { return false; }
  std::string name;
};

TEST(Command, DestructionOrderIsPropertiesThenChildrenDepthFirst) {
  deaths.clear();
  {
    Owned root(newCommand("root", nullptr));
    ICommand* first = newCommand("first", nullptr);
    ICommand* second = newCommand("second", nullptr);
    ICommand* inner = newCommand("inner", nullptr);
    root->addCommand(first);
    root->addProperty(new Recorder("root.p1"));
    root->addProperty(new Recorder("root.p2"));
    first->addCommand(inner);
    first->addProperty(new Recorder("first.p"));
    inner->addProperty(new Recorder("inner.p"));
    root->addCommand(second);
    second->addProperty(new Recorder("second.p"));
  }
  const std::vector<std::string> expected = {"root.p1", "root.p2", "first.p", "inner.p", "second.p"};
  EXPECT_EQ(deaths, expected);
}

}  // namespace
