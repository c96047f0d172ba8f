#include "environment.h"

#include <cstring>
#include <new>
#include <ostream>

#include "boundary.h"
#include "names.h"
#include "stream_bytes.h"

namespace zv_parser {
namespace {

// Subkinds of the commands apply takes begin with 12 characters it does not
// look at; the rest names the target.
constexpr size_t kTargetOffset = 12;

bool storable(const IProperty* value) {
  switch (value->getType()) {
    case DOUBLE:
    case INT:
    case BOOL:
    case LONG:
      return true;
    case STRING: {
      const auto* text = static_cast<const char*>(value->getValue(0));
      return text != nullptr && text[0] != '\0';
    }
    default:
      return false;
  }
}

void printValue(std::ostream& out, const IProperty* value) {
  const void* element = value->getValue(0);
  switch (value->getType()) {
    case DOUBLE:
      out << *static_cast<const double*>(element);
      break;
    case INT:
      out << *static_cast<const int32_t*>(element);
      break;
    case STRING:
      out << static_cast<const char*>(element);
      break;
    case BOOL:
      // The stored byte may be any byte; it is shown as the boolean it means.
      out << (*static_cast<const unsigned char*>(element) != 0);
      break;
    case LONG:
      out << *static_cast<const int64_t*>(element);
      break;
    default:
      out << " Unsupported dataKind (getType=" << value->getType() << ")";
  }
  out << std::endl;
}

}  // namespace

// Holds the environment's mutex for one scope, on the calling thread.
class ZvEnvironment::Hold {
 public:
  explicit Hold(ZvHandle mutex) : mutex_(mutex) { zvWaitForMutex(mutex_, -1); }
  ~Hold() { zvReleaseMutex(mutex_); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  ZvHandle mutex_;
};

ZvEnvironment::ZvEnvironment() : mutex_(zvCreateMutex()), root_(newCommand(nullptr, nullptr)) {
  if (mutex_ == nullptr || root_ == nullptr) {
    zvCloseMutex(mutex_);
    throw std::bad_alloc();
  }
}

ZvEnvironment::~ZvEnvironment() {
  root_.reset();
  zvCloseMutex(mutex_);
}

ICommand* ZvEnvironment::findSection(const char* section, const char* sectionName) const {
  if (sectionName != nullptr) return sections_.find(section, sectionName);
  ICommand* first = root_->findCommand(section, 0, false);
  if (first != nullptr) ++sectionsExamined_;
  return first;
}

ICommand* ZvEnvironment::container(const char* section, const char* sectionName) const {
  return section == nullptr ? root_.get() : findSection(section, sectionName);
}

IProperty* ZvEnvironment::get(const char* name, const char* section, const char* sectionName) {
  Hold hold(mutex_);
  ICommand* holder = container(section, sectionName);
  return holder == nullptr ? nullptr : holder->findProperty(name, 0, false);
}

bool ZvEnvironment::set(const IProperty* value, const char* section, const char* sectionName) {
  return failsQuietly([&] { return store(value, section, sectionName); }, false);
}

bool ZvEnvironment::store(const IProperty* value, const char* section, const char* sectionName) {
  if (value == nullptr || !storable(value)) return false;
  Hold hold(mutex_);
  if (IProperty* stored = get(value->getName(), section, sectionName)) {
    // A value of another kind would be read as the stored kind's bytes.
    if (isReadOnly() || stored->getType() != value->getType()) return false;
    return stored->setValue(value->getValue(0), 0);
  }
  // Everything is made before anything is added, so that a failure leaves
  // the environment as it was: a new section goes in only with its value.
  std::unique_ptr<IProperty> copy(value->clone());
  if (copy == nullptr) return false;
  ICommand* holder = container(section, sectionName);
  std::unique_ptr<ICommand> newSection;
  if (holder == nullptr) {
    sections_.reserveOne();
    newSection.reset(newCommand(section, sectionName));
    if (newSection == nullptr) throw std::bad_alloc();
    holder = newSection.get();
  }
  if (!holder->addProperty(copy.get())) return false;
  copy.release();
  if (newSection != nullptr) {
    if (!root_->addCommand(newSection.get())) return false;
    sections_.add(newSection.get());
    newSection.release();
  }
  return true;
}

bool ZvEnvironment::apply(const ICommand* command) {
  return failsQuietly([&] { return applyAll(command); }, false);
}

bool ZvEnvironment::applyAll(const ICommand* command) {
  if (command == nullptr) return false;
  const char* subkind = command->getSubkind();
  if (subkind == nullptr || std::strlen(subkind) <= kTargetOffset) return false;
  const char* target = subkind + kTargetOffset;
  const bool global = compareNames(target, "SET", false) == 0;
  Hold hold(mutex_);
  bool all = true;
  for (size_t i = 0; i < command->getPropertyCount(); ++i) {
    const IProperty* property = command->getProperty(i);
    const bool stored = global ? store(property, nullptr, nullptr) : store(property, target, command->getValue());
    all = stored && all;
  }
  return all;
}

void ZvEnvironment::print(std::ostream& out) {
  // A stream that throws (its exception mask, a failed allocation of its
  // buffer) ends the listing with the stream bad, as any failed write does.
  try {
    list(out);
  } catch (...) {
    mrs::setStateQuietly(out, std::ios::badbit);
  }
}

void ZvEnvironment::list(std::ostream& out) {
  out << "***\n***\n*** ZORVIK LOCAL ENVIRONMENT: \n***\n***" << std::endl;
  Hold hold(mutex_);
  for (size_t i = 0; i < root_->getPropertyCount(); ++i) {
    const IProperty* value = root_->getProperty(i);
    out << '\t' << value->getName() << "\t\t\t";
    printValue(out, value);
  }
  for (size_t s = 0; s < root_->getCommandCount(); ++s) {
    const ICommand* section = root_->getCommand(s);
    const char* sectionName = section->getValue();
    if (sectionName == nullptr || sectionName[0] == '\0') sectionName = "(none)";
    for (size_t i = 0; i < section->getPropertyCount(); ++i) {
      const IProperty* value = section->getProperty(i);
      out << '\t' << section->getSubkind() << ' ' << sectionName << ' ' << value->getName() << '\t';
      printValue(out, value);
    }
  }
}

}  // namespace zv_parser
