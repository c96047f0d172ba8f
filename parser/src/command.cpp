#include "command.h"

#include <algorithm>
#include <iterator>

namespace zv_parser {
namespace {

template <typename Map>
typename Map::mapped_type findInIndex(const Map& index, const char* key, size_t k) {
  auto it = index.lower_bound(key);
  const auto end = index.upper_bound(key);
  for (; it != end; ++it, --k) {
    if (k == 0) return it->second;
  }
  return nullptr;
}

template <typename Map>
void eraseFromIndex(Map& index, typename Map::iterator first, typename Map::iterator last,
                    typename Map::mapped_type item) {
  const auto it = std::find_if(first, last, [item](const auto& entry) { return entry.second == item; });
  if (it != last) index.erase(it);
}

template <typename Item>
bool eraseFromList(std::vector<Item*>& list, Item* item) {
  const auto it = std::find(list.begin(), list.end(), item);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

// Room for one more item before anything is indexed, so that a failed
// allocation leaves the command as it was; growth stays geometric, since
// reserving one more each time would copy the list on every addition.
template <typename Item>
void reserveOneMore(std::vector<Item*>& list) {
  if (list.size() == list.capacity()) list.reserve(std::max<size_t>(4, list.capacity() * 2));
}

}  // namespace

Command::Command(const char* subkind, const char* value)
    : subkind_(copyText(subkind)), value_(copyText(value)) {}

bool Command::setParent(ICommand* parent) {
  if (parent_ != nullptr) return false;
  parent_ = parent;
  return true;
}

ICommand* Command::getCommand(size_t position) const {
  return position < commands_.size() ? commands_[position] : nullptr;
}

IProperty* Command::getProperty(size_t position) const {
  return position < properties_.size() ? properties_[position] : nullptr;
}

ICommand* Command::findCommand(const char* subkind, size_t k, bool caseSensitive) const {
  return caseSensitive ? findInIndex(commandIndex_.exact, subkind, k)
                       : findInIndex(commandIndex_.folded, subkind, k);
}

IProperty* Command::findProperty(const char* name, size_t k, bool caseSensitive) const {
  return caseSensitive ? findInIndex(propertyIndex_.exact, name, k)
                       : findInIndex(propertyIndex_.folded, name, k);
}

bool Command::addProperty(IProperty* property) {
  if (property == nullptr) return false;
  reserveOneMore(properties_);
  propertyIndex_.folded.emplace(property->getName(), property);
  propertyIndex_.exact.emplace(property->getName(), property);
  properties_.push_back(property);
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
  reserveOneMore(commands_);
  if (!command->setParent(self)) return false;
  commands_.push_back(command);
  commandIndex_.folded.emplace(command->getSubkind(), command);
  commandIndex_.exact.emplace(command->getSubkind(), command);
  return true;
}

bool Command::removeCommand(ICommand* command) {
  if (command == nullptr || !eraseFromList(commands_, command)) return false;
  // The subkind is not consulted: the whole index is searched by pointer.
  eraseFromIndex(commandIndex_.exact, commandIndex_.exact.begin(), commandIndex_.exact.end(), command);
  eraseFromIndex(commandIndex_.folded, commandIndex_.folded.begin(), commandIndex_.folded.end(), command);
  // Our own commands give up the link so that they can be added again.
  if (auto* child = dynamic_cast<Command*>(command)) child->parent_ = nullptr;
  return true;
}

bool Command::removeProperty(IProperty* property) {
  if (property == nullptr || !eraseFromList(properties_, property)) return false;
  const char* key = property->getName();
  auto exact = propertyIndex_.exact.equal_range(key);
  eraseFromIndex(propertyIndex_.exact, exact.first, exact.second, property);
  auto folded = propertyIndex_.folded.equal_range(key);
  eraseFromIndex(propertyIndex_.folded, folded.first, folded.second, property);
  return true;
}

}  // namespace zv_parser
