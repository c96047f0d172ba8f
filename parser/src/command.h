// The one implementation of ICommand.
#pragma once

#include <memory>
#include <vector>

#include <zvParser/command.h>

#include "item_list.h"
#include "names.h"

namespace zv_parser {

class Command final : public virtual ICommand {
 public:
  Command(const char* subkind, const char* value);
  ~Command() override;

  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  ICommand* clone() const override;
  const char* getSubkind() const override { return subkind_.get(); }
  const char* getValue() const override { return value_.get(); }
  ICommand* getParent() const override { return parent_; }
  bool setParent(ICommand* parent) override;
  ICommand* getCommand(size_t position) const override;
  IProperty* getProperty(size_t position) const override;
  ICommand* findCommand(const char* subkind, size_t k, bool caseSensitive) const override;
  IProperty* findProperty(const char* name, size_t k, bool caseSensitive) const override;
  bool addProperty(IProperty* property) override;
  bool addCommand(ICommand* command) override;
  bool removeCommand(ICommand* command) override;
  bool removeProperty(IProperty* property) override;
  size_t getCommandCount() const override { return commands_.size(); }
  size_t getPropertyCount() const override { return properties_.size(); }

  // Room for this many properties and sub-commands in all, for a reader that
  // knows how many will follow.
  void reserve(size_t properties, size_t commands) {
    properties_.reserve(properties);
    commands_.reserve(commands);
  }

 private:
  // Deletes the properties in order and readies the sub-commands to be
  // taken out first to last. Trees are taken apart without recursion, so
  // their depth is not bounded by the stack.
  void dismantle();

  std::unique_ptr<char[]> subkind_;
  std::unique_ptr<char[]> value_;
  ICommand* parent_ = nullptr;
  ItemList<IProperty> properties_;
  ItemList<ICommand> commands_;
};

}  // namespace zv_parser
