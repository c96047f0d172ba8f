// The "flatBinary" kind: command records one after another, with nothing
// before, between or after them.
#pragma once

#include <zvParser/preparser.h>

class FlatBinaryPreParser : public virtual IPreParser {
 public:
  ~FlatBinaryPreParser() override = default;

  ICommand* load(std::istream& in) override;
  bool save(std::ostream& out, const ICommand* command) override;
  // True when at least one command was read; reading stops at the first
  // record that makes no command. False when an allocation failed.
  bool loadAll(std::istream& in, ICommand* container) override;
};
