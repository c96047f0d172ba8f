// Pre-parsers: reading and writing commands in a serialised form (a kind).
#pragma once

#include <iosfwd>

#include <zvParser/command.h>
#include <zvParser/export.h>

// Reads and writes commands of one kind. Streams are borrowed: a pre-parser
// never opens, closes or deletes one. One pre-parser may serve several
// threads at once, each with its own streams and commands.
class ZV_PARSER_EXPORT IPreParser {
 public:
  virtual ~IPreParser() = default;

  // The next command of `in`, owned by the caller, or null when none could
  // be read. What follows the command stays in the stream.
  virtual ICommand* load(std::istream& in) = 0;
  // Writes `command` (not null) with everything it holds.
  virtual bool save(std::ostream& out, const ICommand* command) = 0;
  // Reads the commands of `in` in order and adds each to `container` (not
  // null), which owns them. Commands added before a failure stay there; the
  // result tells whether reading ended cleanly.
  virtual bool loadAll(std::istream& in, ICommand* container) = 0;
};

// Makes pre-parsers of one kind.
class ZV_PARSER_EXPORT IPreParserFactory {
 public:
  virtual ~IPreParserFactory() = default;

  // "flatAscii" or "flatBinary"; the same pointer on every call.
  virtual const char* getKind() const = 0;
  // A new pre-parser owned by the caller, never null. Its diagnostics go to
  // the logger named `loggerName` (null: the root logger); the name is
  // copied.
  virtual IPreParser* create(const char* loggerName) = 0;
};

extern "C" {

// A new pre-parser of the registered kind `kind`, matched ignoring letter
// case, owned by the caller. Null, with an error event sent to `loggerName`
// (null: the root logger), when no such kind is registered.
ZV_PARSER_EXPORT IPreParser* newPreParser(const char* kind, const char* loggerName);

// Writes `command` to `*out` in the flat-ascii form. Both must be non-null.
ZV_PARSER_EXPORT void printCommand(std::ostream* out, const ICommand* command);

}  // extern "C"
