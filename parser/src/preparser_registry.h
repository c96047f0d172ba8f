// The process-wide map from a kind name to the factory of its pre-parsers.
#pragma once

#include <map>
#include <vector>

#include <zvParser/preparser.h>

#include "names.h"

namespace zv_parser {

class PreParserRegistry {
 public:
  PreParserRegistry() = default;
  // Deletes the factories in key order.
  ~PreParserRegistry();

  PreParserRegistry(const PreParserRegistry&) = delete;
  PreParserRegistry& operator=(const PreParserRegistry&) = delete;

  // The factory whose kind equals `kind` ignoring A-Z letter case; null when
  // there is none (always for a null kind).
  IPreParserFactory* findFactory(const char* kind) const;
  // Takes ownership and returns true, unless the kind is registered already;
  // then the factory stays the caller's.
  bool registerFactory(IPreParserFactory* factory);
  // The registered kinds in key order.
  std::vector<const char*> kinds() const;

 private:
  // Keyed by the factory's own kind text, which lives as long as it does.
  std::map<const char*, IPreParserFactory*, NameLess<false>> factories_;
};

// The registry of this library, filled with "flatAscii" and "flatBinary" at
// load and emptied at unload.
const PreParserRegistry& preParserRegistry();

}  // namespace zv_parser
