#include "sort_tree.h"

#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace mtr::sorting {
bool operator==(const Entry& a, const Entry& b) { return a.rank == b.rank && a.id == b.id; }
}  // namespace mtr::sorting

namespace {

using mtr::sorting::Entry;
using mtr::sorting::SequenceTrees;
using Tree = SequenceTrees::Tree;

// Trees and plain vectors holding the same sequences, put through the same
// random cuts, joins and replacements; every so often each tree is read
// back whole and rebuilt.
class SequenceTreesTest : public testing::Test {
 protected:
  static constexpr size_t kTotal = 5000;

  SequenceTreesTest() : trees_(kTotal), random_(17) {}

  Entry fresh() { return {static_cast<uint32_t>(random_() % 50), nextId_++}; }

  std::vector<Entry> read(Tree& tree) {
    std::vector<Entry> out(trees_.size(tree));
    if (!out.empty()) {
      trees_.flatten(tree, out.data());
      tree = trees_.build(out.data(), out.size());
    }
    return out;
  }

  // The shape rule's bound on the nodes that trees with these entries hold.
  void expectFewNodes(const std::vector<std::vector<Entry>>& models) {
    size_t most = 0;
    for (const auto& model : models) {
      if (!model.empty()) most += 2 * model.size() / SequenceTrees::kChunk + 2;
    }
    EXPECT_LE(trees_.nodesHeld(), most);
  }

  SequenceTrees trees_;
  std::mt19937 random_;
  uint32_t nextId_ = 0;
};

TEST_F(SequenceTreesTest, CutsJoinsAndReplacementsKeepTheSequence) {
  ASSERT_TRUE(trees_.ready());
  // Lengths around the chunk size, where cuts fall on and next to its edges.
  std::vector<std::vector<Entry>> models;
  std::vector<Tree> held;
  size_t total = 0;
  for (const size_t length : {1u, 63u, 64u, 65u, 700u, 1500u}) {
    std::vector<Entry> model(length);
    for (Entry& e : model) e = fresh();
    held.push_back(trees_.build(model.data(), length));
    models.push_back(model);
    total += length;
  }
  for (int step = 0; step < 20000; ++step) {
    const size_t which = random_() % held.size();
    std::vector<Entry>& model = models[which];
    Tree& tree = held[which];
    ASSERT_EQ(trees_.size(tree), model.size());
    switch (random_() % 7) {
      case 0: {  // cut, then join the pieces back in the other order
        if (model.empty()) break;
        const size_t k = random_() % 3 == 0 ? random_() % 3 : random_() % (model.size() + 1);
        const size_t at = std::min(k, model.size());
        Tree front;
        Tree back;
        trees_.split(tree, at, &front, &back);
        ASSERT_EQ(trees_.size(front), at);
        tree = trees_.join(back, front);
        std::rotate(model.begin(), model.begin() + static_cast<long>(at), model.end());
        break;
      }
      case 1: {  // move a run from one sequence to the end of another
        const size_t to = random_() % held.size();
        if (to == which || model.empty()) break;
        const size_t at = random_() % model.size();
        Tree front;
        Tree back;
        trees_.split(tree, at, &front, &back);
        tree = front;
        held[to] = trees_.join(held[to], back);
        models[to].insert(models[to].end(), model.begin() + static_cast<long>(at), model.end());
        model.resize(at);
        break;
      }
      case 2: {
        if (model.empty()) break;
        const size_t at = random_() % model.size();
        EXPECT_EQ(trees_.at(tree, at), model[at]);
        const Entry with = fresh();
        EXPECT_EQ(trees_.replaceAt(tree, at, with), model[at]);
        model[at] = with;
        break;
      }
      case 3:
      case 4: {
        const uint32_t bound = random_() % 52;
        const bool below = random_() % 2 == 0;
        const auto hit = std::find_if(model.rbegin(), model.rend(),
                                      [&](const Entry& e) { return below ? e.rank < bound : e.rank >= bound; });
        if (hit == model.rend()) break;
        const Entry with = fresh();
        const Entry old =
            below ? trees_.replaceLastBelow(tree, bound, with) : trees_.replaceLastAtLeast(tree, bound, with);
        EXPECT_EQ(old, *hit);
        *hit = with;
        break;
      }
      case 6: {  // the pool has room for kTotal entries
        if (total == kTotal) break;
        const Entry e = fresh();
        tree = trees_.append(tree, e);
        model.push_back(e);
        ++total;
        break;
      }
      case 5:
        if (random_() % 50 == 0) {
          ASSERT_EQ(read(tree), model);
        }
        break;
    }
    if (HasFailure()) return;
  }
  expectFewNodes(models);
  size_t after = 0;
  for (size_t i = 0; i < held.size(); ++i) {
    ASSERT_EQ(read(held[i]), models[i]);
    after += models[i].size();
  }
  EXPECT_EQ(after, total);
}

// As many trees as the pool is made for at once, cut at random and joined
// to each other in every order: the pool, sized for the entries and trees,
// holds whatever pieces that leaves.
TEST_F(SequenceTreesTest, ManyTreesCutAndJoinedAtRandom) {
  constexpr size_t kTrees = SequenceTrees::kMostTrees - 8;
  std::vector<std::vector<Entry>> models(kTrees);
  std::vector<Tree> held(kTrees, SequenceTrees::kEmpty);
  for (size_t t = 0; t < kTrees; ++t) {
    models[t].resize(kTotal / kTrees);
    for (Entry& e : models[t]) e = fresh();
    held[t] = trees_.build(models[t].data(), models[t].size());
  }
  for (int step = 0; step < 20000; ++step) {
    const size_t from = random_() % kTrees;
    const size_t to = random_() % kTrees;
    if (from == to || models[from].empty()) continue;
    const size_t at = random_() % (models[from].size() + 1);
    Tree front;
    Tree back;
    trees_.split(held[from], at, &front, &back);
    // The back goes to the front or the end of the other tree.
    held[from] = front;
    std::vector<Entry> moved(models[from].begin() + static_cast<long>(at), models[from].end());
    models[from].resize(at);
    if (random_() % 2 == 0) {
      held[to] = trees_.join(held[to], back);
      models[to].insert(models[to].end(), moved.begin(), moved.end());
    } else {
      held[to] = trees_.join(back, held[to]);
      models[to].insert(models[to].begin(), moved.begin(), moved.end());
    }
  }
  expectFewNodes(models);
  for (size_t t = 0; t < kTrees; ++t) ASSERT_EQ(read(held[t]), models[t]);
}

// Runs cut out of one long tree, or replaced by as many new entries, or
// moved to its end, again and again: joins meet short pieces on both sides,
// and still the tree holds few nodes.
TEST_F(SequenceTreesTest, RunsCutOutAndPutBackElsewhere) {
  std::vector<Entry> model(kTotal);
  for (Entry& e : model) e = fresh();
  Tree tree = trees_.build(model.data(), model.size());
  for (int step = 0; step < 20000; ++step) {
    const size_t length = 1 + (step % 2 == 0 ? random_() % 20 : random_() % 600);
    const size_t at = random_() % (model.size() - length);
    Tree front;
    Tree rest;
    Tree cut;
    trees_.split(tree, at, &front, &rest);
    trees_.split(rest, length, &cut, &rest);
    const auto from = model.begin() + static_cast<long>(at);
    if (step % 2 == 0) {
      std::vector<Entry> old(length);
      trees_.flatten(cut, old.data());
      ASSERT_TRUE(std::equal(old.begin(), old.end(), from));
      std::vector<Entry> fresher(length);
      for (Entry& e : fresher) e = fresh();
      tree = trees_.join(trees_.join(front, trees_.build(fresher.data(), length)), rest);
      std::copy(fresher.begin(), fresher.end(), from);
    } else {
      tree = trees_.join(trees_.join(front, rest), cut);
      std::rotate(from, from + static_cast<long>(length), model.end());
    }
    if (step % 1000 == 0) {
      ASSERT_EQ(trees_.shortInnerChunks(tree), 0u) << "step " << step;
    }
  }
  EXPECT_LE(trees_.nodesHeld(), 2 * model.size() / SequenceTrees::kChunk + 2);
  EXPECT_EQ(trees_.shortInnerChunks(tree), 0u);
  ASSERT_EQ(read(tree), model);
}

// Many single entries cut from the front and joined at the back, the way a
// run of least-key pivots moves its range, leave the chunks full enough
// that the pool, sized for the entries, never runs out.
TEST_F(SequenceTreesTest, EntriesMovedOneByOneStayInFewChunks) {
  std::vector<Entry> model(kTotal);
  for (Entry& e : model) e = fresh();
  Tree tree = trees_.build(model.data(), model.size());
  for (size_t step = 0; step < 4 * kTotal; ++step) {
    Tree head;
    trees_.split(tree, 1 + step % 3, &head, &tree);
    tree = trees_.join(tree, head);
    std::rotate(model.begin(), model.begin() + static_cast<long>(1 + step % 3), model.end());
  }
  EXPECT_LE(trees_.nodesHeld(), 2 * model.size() / SequenceTrees::kChunk + 2);
  ASSERT_EQ(read(tree), model);
}

}  // namespace
