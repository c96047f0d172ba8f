#include "sort_tree.h"

#include <algorithm>

namespace mtr::sorting {

// The spine is a path in one tree, as long as the tree is high at most; the
// pages of it that such paths never reach are never touched.
SequenceTrees::SequenceTrees(size_t count) : nodes_(count), spine_(count) {}

uint32_t SequenceTrees::allocate() {
  if (free_ == kEmpty) return unused_++;
  const uint32_t at = free_;
  free_ = nodes_[at].left;
  return at;
}

void SequenceTrees::release(uint32_t at) {
  nodes_[at].left = free_;
  free_ = at;
}

void SequenceTrees::update(uint32_t at) {
  Node& node = nodes_[at];
  node.size = 1;
  node.leastRank = node.entry.rank;
  node.greatestRank = node.entry.rank;
  for (const uint32_t child : {node.left, node.right}) {
    if (child == kEmpty) continue;
    const Node& c = nodes_[child];
    node.size += c.size;
    node.leastRank = std::min(node.leastRank, c.leastRank);
    node.greatestRank = std::max(node.greatestRank, c.greatestRank);
  }
}

// Builds left to right, keeping the right spine on a stack: a new node takes
// the popped lower-priority part of the spine as its left subtree. A node's
// subtree is final when it leaves the spine, which is when it is updated.
SequenceTrees::Tree SequenceTrees::build(const Entry* entries, size_t count) {
  size_t depth = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t at = allocate();
    Node& node = nodes_[at];
    node = {kEmpty, kEmpty, 1, entries[i].rank, entries[i].rank, entries[i]};
    const uint32_t rising = priority(at);
    uint32_t popped = kEmpty;
    while (depth > 0 && priority(spine_[depth - 1]) < rising) {
      popped = spine_[--depth];
      update(popped);
    }
    node.left = popped;
    if (depth > 0) nodes_[spine_[depth - 1]].right = at;
    spine_[depth++] = at;
  }
  while (depth > 0) update(spine_[--depth]);
  return spine_[0];
}

void SequenceTrees::flatten(Tree tree, Entry* out) {
  size_t depth = 0;
  size_t written = 0;
  uint32_t at = tree;
  while (at != kEmpty || depth > 0) {
    while (at != kEmpty) {
      spine_[depth++] = at;
      at = nodes_[at].left;
    }
    at = spine_[--depth];
    out[written++] = nodes_[at].entry;
    const uint32_t right = nodes_[at].right;
    release(at);
    at = right;
  }
}

void SequenceTrees::split(Tree tree, size_t count, Tree* front, Tree* back) {
  if (tree == kEmpty) {
    *front = kEmpty;
    *back = kEmpty;
    return;
  }
  Node& node = nodes_[tree];
  const size_t leftSize = size(node.left);
  if (count <= leftSize) {
    split(node.left, count, front, &node.left);
    *back = tree;
  } else {
    split(node.right, count - leftSize - 1, &node.right, back);
    *front = tree;
  }
  update(tree);
}

SequenceTrees::Tree SequenceTrees::join(Tree front, Tree back) {
  if (front == kEmpty) return back;
  if (back == kEmpty) return front;
  if (priority(front) > priority(back)) {
    nodes_[front].right = join(nodes_[front].right, back);
    update(front);
    return front;
  }
  nodes_[back].left = join(front, nodes_[back].left);
  update(back);
  return back;
}

Entry SequenceTrees::at(Tree tree, size_t index) const {
  for (;;) {
    const Node& node = nodes_[tree];
    const size_t leftSize = size(node.left);
    if (index == leftSize) return node.entry;
    if (index < leftSize) {
      tree = node.left;
    } else {
      index -= leftSize + 1;
      tree = node.right;
    }
  }
}

Entry SequenceTrees::replaceAt(Tree tree, size_t index, Entry with) {
  Node& node = nodes_[tree];
  const size_t leftSize = size(node.left);
  Entry old;
  if (index == leftSize) {
    old = node.entry;
    node.entry = with;
  } else if (index < leftSize) {
    old = replaceAt(node.left, index, with);
  } else {
    old = replaceAt(node.right, index - leftSize - 1, with);
  }
  update(tree);
  return old;
}

Entry SequenceTrees::replaceLastBelow(Tree tree, uint32_t bound, Entry with) {
  Node& node = nodes_[tree];
  Entry old;
  if (node.right != kEmpty && nodes_[node.right].leastRank < bound) {
    old = replaceLastBelow(node.right, bound, with);
  } else if (node.entry.rank < bound) {
    old = node.entry;
    node.entry = with;
  } else {
    old = replaceLastBelow(node.left, bound, with);
  }
  update(tree);
  return old;
}

Entry SequenceTrees::replaceLastAtLeast(Tree tree, uint32_t bound, Entry with) {
  Node& node = nodes_[tree];
  Entry old;
  if (node.right != kEmpty && nodes_[node.right].greatestRank >= bound) {
    old = replaceLastAtLeast(node.right, bound, with);
  } else if (node.entry.rank >= bound) {
    old = node.entry;
    node.entry = with;
  } else {
    old = replaceLastAtLeast(node.left, bound, with);
  }
  update(tree);
  return old;
}

}  // namespace mtr::sorting
