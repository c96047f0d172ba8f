// Whole-tree operations of Command, done with explicit work lists instead of
// recursion so that a deep tree cannot exhaust the stack.
#include <utility>

#include "command.h"

namespace zv_parser {

void Command::dismantle() {
  properties_.startTaking();
  while (IProperty* property = properties_.takeNext()) delete property;
  commands_.startTaking();
}

Command::~Command() {
  // Depth first, each command's properties before its sub-commands, as a
  // recursive destruction would go; and without allocating, so that taking
  // a tree apart cannot fail half way. The way back up from a sub-command
  // is its parent link, which is set again on the way down.
  dismantle();
  ICommand* const self = this;
  Command* current = this;
  for (;;) {
    ICommand* next = current->commands_.takeNext();
    if (next == nullptr) {
      if (current == this) return;
      Command* done = current;
      current = done->parent_ == self ? this : dynamic_cast<Command*>(done->parent_);
      delete done;
      continue;
    }
    auto* own = dynamic_cast<Command*>(next);
    if (own == nullptr) {
      delete next;
      continue;
    }
    own->parent_ = current;
    own->dismantle();
    current = own;
  }
}

ICommand* Command::clone() const {
  auto root = std::make_unique<Command>(subkind_.get(), value_.get());
  std::vector<std::pair<const Command*, Command*>> pending{{this, root.get()}};
  while (!pending.empty()) {
    auto [source, copy] = pending.back();
    pending.pop_back();
    for (size_t i = 0; i < source->properties_.size(); ++i) {
      const IProperty* property = source->properties_.at(i);
      std::unique_ptr<IProperty> item(property->clone());
      copy->addProperty(item.get());
      item.release();
    }
    for (size_t i = 0; i < source->commands_.size(); ++i) {
      const ICommand* child = source->commands_.at(i);
      const auto* own = dynamic_cast<const Command*>(child);
      Command* shallow = own != nullptr ? new Command(own->subkind_.get(), own->value_.get()) : nullptr;
      std::unique_ptr<ICommand> item(shallow != nullptr ? shallow : child->clone());
      copy->addCommand(item.get());
      item.release();
      if (shallow != nullptr) pending.emplace_back(own, shallow);
    }
  }
  return root.release();
}

}  // namespace zv_parser
