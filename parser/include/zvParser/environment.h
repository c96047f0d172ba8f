// Environments: thread-safe stores of named settings, built from commands or
// from a flat-ascii file.
#pragma once

#include <iosfwd>

#include <zvParser/command.h>
#include <zvParser/export.h>
#include <zvParser/property.h>

namespace sys {

// Settings are properties of the kinds DOUBLE, INT, STRING (non-empty), BOOL
// and LONG, held globally or in sections. A section is told by two texts: the
// section and its section name (which may be null). Names, sections and
// section names are all matched ignoring ASCII letter case; each container
// holds at most one value per name.
class ZV_PARSER_EXPORT IEnvironment {
 public:
  virtual ~IEnvironment() = default;

  // The stored value itself (owned by the environment, changed in place by
  // set), or null. A null section means the global values, whatever the
  // section name; a section with a null section name means the first section
  // of that kind.
  virtual IProperty* get(const char* name, const char* section, const char* sectionName) = 0;
  virtual bool isReadOnly() = 0;
  // Read-only refuses overwriting; new values and sections are still added.
  virtual void setReadOnly(bool readOnly) = 0;
  // Stores a copy of `value` (which stays the caller's), or overwrites the
  // value of that name with it. False for a null value, a kind that is not
  // stored, an empty or null text, an overwrite while read-only, and an
  // overwrite of a value of another kind.
  virtual bool set(const IProperty* value, const char* section, const char* sectionName) = 0;
  // Writes the banner and one line per value.
  virtual void print(std::ostream& out) = 0;
  // Sets the properties of `command` where its subkind says: the subkind
  // past its first 12 characters is "SET" (any case) for the global values,
  // or else the section, with the command's value as the section name.
  // False for a null command or subkind, a subkind of 12 characters or fewer,
  // and when any property was refused (the others are still stored).
  virtual bool apply(const ICommand* command) = 0;
};

}  // namespace sys

extern "C" {

// A new environment, owned by the caller, with every sub-command of
// `command` applied in order; a null command gives an empty environment.
ZV_PARSER_EXPORT sys::IEnvironment* newEnvironmentFromCmd(const ICommand* command);

// A new environment built from the commands of a flat-ascii file, or null
// when `path` is null or the file cannot be opened. Reading problems go to
// the root logger; what was read before them is applied.
ZV_PARSER_EXPORT sys::IEnvironment* newEnvironmentFromFile(const char* path);

}  // extern "C"
