// Whole-tree operations of Command, done with explicit work lists instead of
// recursion so that a deep tree cannot exhaust the stack.
#include <algorithm>
#include <utility>

#include "command.h"

namespace zv_parser {

std::vector<ICommand*> Command::dismantle() {
  for (IProperty* property : properties_) delete property;
  properties_.clear();
  propertyIndex_.folded.clear();
  propertyIndex_.exact.clear();
  commandIndex_.folded.clear();
  commandIndex_.exact.clear();
  std::vector<ICommand*> children;
  children.swap(commands_);
  return children;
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
    for (const IProperty* property : source->properties_) {
      std::unique_ptr<IProperty> item(property->clone());
      copy->addProperty(item.get());
      item.release();
    }
    for (const ICommand* child : source->commands_) {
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
