// Commands: trees of named nodes that own properties and sub-commands.
#pragma once

#include <cstddef>

#include <zvParser/export.h>
#include <zvParser/property.h>

// A node with a subkind and a value (each a text or null), a link to the
// command that holds it, and two ordered lists of owned items. Items are found
// by position, or as the k-th item (in order of addition) whose name or
// subkind equals a key. Keys compare as unsigned bytes, optionally with A-Z
// folded to a-z; a null key equals only a null key.
class ZV_PARSER_EXPORT ICommand {
 public:
  // Deletes every property, then every sub-command with its subtree. The
  // command is not taken out of its parent.
  virtual ~ICommand() = default;

  // A deep copy without a parent, owned by the caller.
  virtual ICommand* clone() const = 0;
  virtual const char* getSubkind() const = 0;
  virtual const char* getValue() const = 0;
  virtual ICommand* getParent() const = 0;
  // Takes `parent` only while no parent is set; false otherwise.
  virtual bool setParent(ICommand* parent) = 0;
  // The item at `position`, or null when position is not below the count.
  virtual ICommand* getCommand(size_t position) const = 0;
  virtual IProperty* getProperty(size_t position) const = 0;
  // The k-th (from 0) item whose subkind or name equals the key, or null.
  virtual ICommand* findCommand(const char* subkind, size_t k, bool caseSensitive) const = 0;
  virtual IProperty* findProperty(const char* name, size_t k, bool caseSensitive) const = 0;
  // Appends and takes ownership; false only for null.
  virtual bool addProperty(IProperty* property) = 0;
  // Appends, becomes the child's parent and takes ownership; false for null,
  // for a child that already has a parent, and for this command itself or
  // one of its ancestors.
  virtual bool addCommand(ICommand* command) = 0;
  // Takes the item out without deleting it and gives it back to the caller;
  // false when it is not held. A removed command has no parent again.
  virtual bool removeCommand(ICommand* command) = 0;
  virtual bool removeProperty(IProperty* property) = 0;
  virtual size_t getCommandCount() const = 0;
  virtual size_t getPropertyCount() const = 0;
};

extern "C" {

// A new command without parent or items, owned by the caller, never null.
// Both texts are copied; null stays null.
ZV_PARSER_EXPORT ICommand* newCommand(const char* subkind, const char* value);

}  // extern "C"
