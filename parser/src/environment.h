// The one implementation of sys::IEnvironment.
#pragma once

#include <atomic>
#include <memory>

#include <zvParser/environment.h>
#include <zvSystem/sync.h>

#include "section_index.h"

namespace zv_parser {

class ZvEnvironment final : public virtual sys::IEnvironment {
 public:
  ZvEnvironment();
  ~ZvEnvironment() override;

  ZvEnvironment(const ZvEnvironment&) = delete;
  ZvEnvironment& operator=(const ZvEnvironment&) = delete;

  IProperty* get(const char* name, const char* section, const char* sectionName) override;
  bool isReadOnly() override { return readOnly_.load(std::memory_order_relaxed); }
  void setReadOnly(bool readOnly) override { readOnly_.store(readOnly, std::memory_order_relaxed); }
  bool set(const IProperty* value, const char* section, const char* sectionName) override;
  void print(std::ostream& out) override;
  bool apply(const ICommand* command) override;

  // apply, except that a failed allocation is thrown (std::bad_alloc)
  // instead of being a refusal: a new environment is made whole or not at
  // all. Each value is stored whole or not at all.
  bool applyAll(const ICommand* command);

  // Sections looked at while finding and indexing sections (each comparison
  // of texts counts one), for tests that count the work lookups do.
  size_t sectionsExamined() const { return sectionsExamined_ + sections_.compared(); }

 private:
  class Hold;

  // set, throwing a failed allocation.
  bool store(const IProperty* value, const char* section, const char* sectionName);
  // print, letting what the stream throws out.
  void list(std::ostream& out);

  // The first section of kind `section` whose section name matches, or the
  // first of that kind when `sectionName` is null; null when none.
  ICommand* findSection(const char* section, const char* sectionName) const;
  ICommand* container(const char* section, const char* sectionName) const;

  // Recursive for its owner: apply holds it around set, which holds it
  // around get.
  ZvHandle mutex_;
  std::atomic<bool> readOnly_{false};
  // Its properties are the global values, its sub-commands the sections.
  std::unique_ptr<ICommand> root_;
  // The sections with a section name, in the order of their creation.
  SectionIndex sections_;
  mutable size_t sectionsExamined_ = 0;
};

}  // namespace zv_parser
