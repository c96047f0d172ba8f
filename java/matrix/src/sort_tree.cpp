// The trees keep one shape rule: a chunk that is neither the first nor the
// last of its tree holds at least half of kChunk entries. Cuts leave their
// pieces at the ends of trees, where the rule does not apply, and a join
// evens out the chunks it brings inside. So n entries in at most kMostTrees
// trees take at most 2 n / kChunk + 2 kMostTrees nodes, and the pool is
// sized for that (plus the one node a cut adds before it returns).
#include "sort_tree.h"

#include <algorithm>
#include <cstring>

namespace mtr::sorting {
namespace {

constexpr size_t kFewest = SequenceTrees::kChunk / 2;

size_t capacityFor(size_t count) {
  return 2 * ((count + SequenceTrees::kChunk - 1) / SequenceTrees::kChunk) + 2 * SequenceTrees::kMostTrees + 4;
}

}  // namespace

// The spine is a path in one tree, as long as the tree is high at most; the
// pages of it that such paths never reach are never touched, nor are those
// of nodes never used.
SequenceTrees::SequenceTrees(size_t count)
    : nodes_(capacityFor(count)),
      chunks_(capacityFor(count) * kChunk),
      spine_(capacityFor(count)) {}

uint32_t SequenceTrees::allocate() {
  ++held_;
  if (free_ == kEmpty) return unused_++;
  const uint32_t at = free_;
  free_ = nodes_[at].left;
  return at;
}

void SequenceTrees::release(uint32_t at) {
  --held_;
  nodes_[at].left = free_;
  free_ = at;
}

uint32_t SequenceTrees::single(const Entry* from, size_t count) {
  const uint32_t at = allocate();
  Node& node = nodes_[at];
  node.left = kEmpty;
  node.right = kEmpty;
  node.begin = 0;
  node.count = static_cast<uint16_t>(count);
  std::memcpy(entries(at), from, count * sizeof(Entry));
  rescanChunk(at);
  update(at);
  return at;
}

void SequenceTrees::rescanChunk(uint32_t at) {
  Node& node = nodes_[at];
  const Entry* e = entries(at);
  uint32_t least = e[0].rank;
  uint32_t greatest = e[0].rank;
  for (size_t i = 1; i < node.count; ++i) {
    least = std::min(least, e[i].rank);
    greatest = std::max(greatest, e[i].rank);
  }
  node.chunkLeast = least;
  node.chunkGreatest = greatest;
}

// The chunk of at has lost the entries now in piece: its least and greatest
// rank change only if the piece took one of them.
void SequenceTrees::keepExtremesAfterCut(uint32_t at, uint32_t piece) {
  const Node& node = nodes_[at];
  const Node& cut = nodes_[piece];
  if (cut.chunkLeast == node.chunkLeast || cut.chunkGreatest == node.chunkGreatest) rescanChunk(at);
}

void SequenceTrees::update(uint32_t at) {
  Node& node = nodes_[at];
  uint32_t size = node.count;
  uint32_t least = node.chunkLeast;
  uint32_t greatest = node.chunkGreatest;
  if (node.left != kEmpty) {
    const Node& left = nodes_[node.left];
    size += left.size;
    least = std::min(least, left.leastRank);
    greatest = std::max(greatest, left.greatestRank);
  }
  if (node.right != kEmpty) {
    const Node& right = nodes_[node.right];
    size += right.size;
    least = std::min(least, right.leastRank);
    greatest = std::max(greatest, right.greatestRank);
  }
  node.size = size;
  node.leastRank = least;
  node.greatestRank = greatest;
}

// Full chunks, then the rest in one; the tree over them is built left to
// right keeping its right spine on a stack: a new node takes the popped
// lower-priority part of the spine as its left subtree. A node's subtree is
// final when it leaves the spine, which is when it is updated.
SequenceTrees::Tree SequenceTrees::build(const Entry* from, size_t count) {
  size_t depth = 0;
  for (size_t done = 0; done < count; done += kChunk) {
    const uint32_t at = single(from + done, std::min(kChunk, count - done));
    const uint32_t rising = priority(at);
    uint32_t popped = kEmpty;
    while (depth > 0 && priority(spine_[depth - 1]) < rising) {
      popped = spine_[--depth];
      update(popped);
    }
    nodes_[at].left = popped;
    if (depth > 0) nodes_[spine_[depth - 1]].right = at;
    spine_[depth++] = at;
  }
  while (depth > 0) update(spine_[--depth]);
  return spine_[0];
}

void SequenceTrees::flatten(Tree tree, Entry* out) {
  inOrder(tree, [&](uint32_t at) {
    const uint16_t count = nodes_[at].count;
    std::memcpy(out, entries(at), count * sizeof(Entry));
    out += count;
    release(at);
  });
}

size_t SequenceTrees::shortInnerChunks(Tree tree) {
  size_t seen = 0;
  size_t shortOnes = 0;
  bool lastShort = false;  // the chunk seen last, which is not counted until another follows
  inOrder(tree, [&](uint32_t at) {
    if (seen > 1 && lastShort) ++shortOnes;
    lastShort = nodes_[at].count < kFewest;
    ++seen;
  });
  return shortOnes;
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
    update(tree);
    *back = tree;
    return;
  }
  const size_t inChunk = count - leftSize;
  if (inChunk >= node.count) {
    split(node.right, inChunk - node.count, &node.right, back);
    update(tree);
    *front = tree;
    return;
  }
  // The cut falls inside the chunk: the shorter piece is copied out into a
  // node of its own, at the end of its tree.
  if (inChunk <= node.count - inChunk) {
    const uint32_t piece = single(entries(tree), inChunk);
    node.begin = static_cast<uint16_t>(node.begin + inChunk);
    node.count = static_cast<uint16_t>(node.count - inChunk);
    keepExtremesAfterCut(tree, piece);
    const Tree left = node.left;
    node.left = kEmpty;
    update(tree);
    *front = joinNodes(left, piece);
    *back = tree;
  } else {
    const uint32_t piece = single(entries(tree) + inChunk, node.count - inChunk);
    node.count = static_cast<uint16_t>(inChunk);
    keepExtremesAfterCut(tree, piece);
    const Tree right = node.right;
    node.right = kEmpty;
    update(tree);
    *front = tree;
    *back = joinNodes(piece, right);
  }
}

SequenceTrees::Tree SequenceTrees::joinNodes(Tree front, Tree back) {
  if (front == kEmpty) return back;
  if (back == kEmpty) return front;
  if (priority(front) > priority(back)) {
    nodes_[front].right = joinNodes(nodes_[front].right, back);
    update(front);
    return front;
  }
  nodes_[back].left = joinNodes(front, nodes_[back].left);
  update(back);
  return back;
}

// The tree without its first node (its last, when last), which is then
// alone in *end.
SequenceTrees::Tree SequenceTrees::dropEnd(Tree tree, bool last, uint32_t* end) {
  Node& node = nodes_[tree];
  uint32_t& outer = last ? node.right : node.left;
  uint32_t& inner = last ? node.left : node.right;
  if (outer == kEmpty) {
    *end = tree;
    const Tree rest = inner;
    inner = kEmpty;
    update(tree);
    return rest;
  }
  outer = dropEnd(outer, last, end);
  update(tree);
  return tree;
}

// Two lone nodes, x before y: one node when their entries fit in one chunk
// (returned, y given back), else two of which neither is short of kFewest
// (x returned, joined to y).
SequenceTrees::Tree SequenceTrees::evenOut(uint32_t x, uint32_t y) {
  Node& a = nodes_[x];
  Node& b = nodes_[y];
  const size_t total = a.count + b.count;
  if (total <= kChunk) {
    if (a.begin + total > kChunk) {
      std::memmove(chunks_.get() + size_t{x} * kChunk, entries(x), a.count * sizeof(Entry));
      a.begin = 0;
    }
    std::memcpy(entries(x) + a.count, entries(y), b.count * sizeof(Entry));
    a.count = static_cast<uint16_t>(total);
    rescanChunk(x);
    update(x);
    release(y);
    return x;
  }
  if (a.count < kFewest || b.count < kFewest) {
    Entry both[2 * kChunk];
    std::memcpy(both, entries(x), a.count * sizeof(Entry));
    std::memcpy(both + a.count, entries(y), b.count * sizeof(Entry));
    const size_t half = total / 2;
    a.begin = 0;
    a.count = static_cast<uint16_t>(half);
    b.begin = 0;
    b.count = static_cast<uint16_t>(total - half);
    std::memcpy(entries(x), both, half * sizeof(Entry));
    std::memcpy(entries(y), both + half, (total - half) * sizeof(Entry));
    rescanChunk(x);
    rescanChunk(y);
    update(y);
  }
  nodes_[x].right = y;
  update(x);
  return x;
}

SequenceTrees::Tree SequenceTrees::join(Tree front, Tree back) {
  if (front == kEmpty) return back;
  if (back == kEmpty) return front;
  uint32_t last;
  uint32_t first;
  front = dropEnd(front, true, &last);
  back = dropEnd(back, false, &first);
  Tree middle = evenOut(last, first);
  // One short chunk inside the tree: it joins the chunk before it, which
  // holds kFewest entries at least unless it is the first.
  if (nodes_[middle].right == kEmpty && nodes_[middle].count < kFewest && front != kEmpty) {
    uint32_t before;
    front = dropEnd(front, true, &before);
    middle = evenOut(before, middle);
  }
  return joinNodes(joinNodes(front, middle), back);
}

SequenceTrees::Tree SequenceTrees::append(Tree tree, Entry e) {
  if (tree == kEmpty) return single(&e, 1);
  if (addAtEnd(tree, e)) return tree;
  // A full last chunk: the new one after it keeps the shape rule.
  return joinNodes(tree, single(&e, 1));
}

bool SequenceTrees::addAtEnd(uint32_t at, Entry e) {
  Node& node = nodes_[at];
  if (node.right != kEmpty) {
    if (!addAtEnd(node.right, e)) return false;
  } else {
    if (node.count == kChunk) return false;
    if (node.begin + node.count == kChunk) {
      std::memmove(chunks_.get() + size_t{at} * kChunk, entries(at), node.count * sizeof(Entry));
      node.begin = 0;
    }
    entries(at)[node.count++] = e;
    node.chunkLeast = std::min(node.chunkLeast, e.rank);
    node.chunkGreatest = std::max(node.chunkGreatest, e.rank);
  }
  update(at);
  return true;
}

Entry SequenceTrees::at(Tree tree, size_t index) const {
  for (;;) {
    const Node& node = nodes_[tree];
    const size_t leftSize = size(node.left);
    if (index < leftSize) {
      tree = node.left;
    } else if (index < leftSize + node.count) {
      return entries(tree)[index - leftSize];
    } else {
      index -= leftSize + node.count;
      tree = node.right;
    }
  }
}

// Puts with at e (in the chunk of node at) and keeps the chunk's least and
// greatest rank.
Entry SequenceTrees::put(uint32_t at, Entry* e, Entry with) {
  const Entry old = *e;
  *e = with;
  Node& node = nodes_[at];
  const uint32_t least = node.chunkLeast;
  const uint32_t greatest = node.chunkGreatest;
  if ((old.rank == least && with.rank > old.rank) || (old.rank == greatest && with.rank < old.rank)) {
    rescanChunk(at);
  } else {
    node.chunkLeast = std::min(least, with.rank);
    node.chunkGreatest = std::max(greatest, with.rank);
  }
  changed_ = refresh(at);
  return old;
}

// A replacement changes no size: a node whose least and greatest rank stay
// as they were leaves its ancestors' as they were too.
bool SequenceTrees::refresh(uint32_t at) {
  const Node& node = nodes_[at];
  const uint32_t least = node.leastRank;
  const uint32_t greatest = node.greatestRank;
  update(at);
  return node.leastRank != least || node.greatestRank != greatest;
}

Entry SequenceTrees::replaceAt(Tree tree, size_t index, Entry with) {
  Node& node = nodes_[tree];
  const size_t leftSize = size(node.left);
  Entry old;
  if (index < leftSize) {
    old = replaceAt(node.left, index, with);
  } else if (index < leftSize + node.count) {
    return put(tree, entries(tree) + (index - leftSize), with);
  } else {
    old = replaceAt(node.right, index - leftSize - node.count, with);
  }
  if (changed_) changed_ = refresh(tree);
  return old;
}

Entry SequenceTrees::replaceLastBelow(Tree tree, uint32_t bound, Entry with) {
  Node& node = nodes_[tree];
  Entry old;
  if (node.right != kEmpty && nodes_[node.right].leastRank < bound) {
    old = replaceLastBelow(node.right, bound, with);
  } else if (node.chunkLeast < bound) {
    Entry* e = entries(tree) + node.count;
    while (!((--e)->rank < bound)) {
    }
    return put(tree, e, with);
  } else {
    old = replaceLastBelow(node.left, bound, with);
  }
  if (changed_) changed_ = refresh(tree);
  return old;
}

Entry SequenceTrees::replaceLastAtLeast(Tree tree, uint32_t bound, Entry with) {
  Node& node = nodes_[tree];
  Entry old;
  if (node.right != kEmpty && nodes_[node.right].greatestRank >= bound) {
    old = replaceLastAtLeast(node.right, bound, with);
  } else if (node.chunkGreatest >= bound) {
    Entry* e = entries(tree) + node.count;
    while ((--e)->rank < bound) {
    }
    return put(tree, e, with);
  } else {
    old = replaceLastAtLeast(node.left, bound, with);
  }
  if (changed_) changed_ = refresh(tree);
  return old;
}

}  // namespace mtr::sorting
