#include "command.h"

namespace zv_parser {

Command::Command(const char* subkind, const char* value)
    : subkind_(copyText(subkind)), value_(copyText(value)) {}

bool Command::setParent(ICommand* parent) {
  if (parent_ != nullptr) return false;
  parent_ = parent;
  return true;
}

ICommand* Command::getCommand(size_t position) const { return commands_.at(position); }

IProperty* Command::getProperty(size_t position) const { return properties_.at(position); }

ICommand* Command::findCommand(const char* subkind, size_t k, bool caseSensitive) const {
  return commands_.find(subkind, k, caseSensitive);
}

IProperty* Command::findProperty(const char* name, size_t k, bool caseSensitive) const {
  return properties_.find(name, k, caseSensitive);
}

bool Command::addProperty(IProperty* property) {
  if (property == nullptr) return false;
  properties_.add(property, property->getName());
  return true;
}

bool Command::addCommand(ICommand* command) {
  if (command == nullptr) return false;
  ICommand* const self = this;
  const ICommand* parent = command->getParent();
  if (parent != nullptr && parent != self) return false;
  // Holding itself or an ancestor would make the tree a cycle. An ancestor
  // that passed the test above is the root, and it holds sub-commands.
  if (command == self) return false;
  if (parent == nullptr && command->getCommandCount() != 0) {
    const ICommand* root = self;
    while (root->getParent() != nullptr) root = root->getParent();
    if (root == command) return false;
  }
  // Room first: a command that has taken its parent is added.
  commands_.reserveOne();
  if (!command->setParent(self)) return false;
  commands_.add(command, command->getSubkind());
  return true;
}

bool Command::removeCommand(ICommand* command) {
  if (command == nullptr || !commands_.remove(command)) return false;
  // Our own commands give up the link so that they can be added again.
  if (auto* child = dynamic_cast<Command*>(command)) child->parent_ = nullptr;
  return true;
}

bool Command::removeProperty(IProperty* property) {
  return property != nullptr && properties_.remove(property);
}

}  // namespace zv_parser
