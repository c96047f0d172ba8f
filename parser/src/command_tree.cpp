// Whole-tree operations of Command, done with explicit work lists instead of
// recursion so that a deep tree cannot exhaust the stack.
#include <algorithm>
#include <utility>

#include "command.h"

namespace zv_parser {

std::vector<ICommand*> Command::dismantle() {
  for (size_t i = 0; i < properties_.size(); ++i) delete properties_.at(i);
  properties_.clear();
  return commands_.takeAll();
}

Command::~Command() {
  // Depth first, each command's properties before its sub-commands, as a
  // recursive destruction would go.
  std::vector<ICommand*> pending = dismantle();
  std::reverse(pending.begin(), pending.end());
  while (!pending.empty()) {
    ICommand* next = pending.back();
    pending.pop_back();
    if (auto* own = dynamic_cast<Command*>(next)) {
      std::vector<ICommand*> children = own->dismantle();
      pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    delete next;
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
