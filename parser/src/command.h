// The one implementation of ICommand.
#pragma once

#include <map>
#include <memory>
#include <memory_resource>
#include <vector>

#include <zvParser/command.h>

#include "names.h"
#include "node_pool.h"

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

 private:
  // Keyed by the item's own text pointer; equal keys stay in order of
  // addition, since a multimap inserts after the equal range.
  template <typename Item>
  struct Indexes {
    explicit Indexes(NodePool* pool) : folded(pool), exact(pool) {}
    std::pmr::multimap<const char*, Item*, NameLess<false>> folded;
    std::pmr::multimap<const char*, Item*, NameLess<true>> exact;
  };

  // Deletes the properties in order, then hands the sub-commands over to the
  // caller with the lists and indexes cleared. Trees are taken apart without
  // recursion, so their depth is not bounded by the stack.
  std::vector<ICommand*> dismantle();

  std::unique_ptr<char[]> subkind_;
  std::unique_ptr<char[]> value_;
  ICommand* parent_ = nullptr;
  // Outlives the indexes, which take their nodes from it.
  NodePool nodes_;
  Indexes<IProperty> propertyIndex_{&nodes_};
  Indexes<ICommand> commandIndex_{&nodes_};
  std::vector<IProperty*> properties_;
  std::vector<ICommand*> commands_;
};

}  // namespace zv_parser
