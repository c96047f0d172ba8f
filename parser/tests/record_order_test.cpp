// What malformed records read as: the record reader against a plain reader
// that takes the fields one by one in the order the record lays them out,
// over every small change to a set of records. Both must make the same
// commands and stop at the same byte, so that what follows a broken record
// in a file reads alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <zvParser/packing.h>
#include <zvParser/zvParser.h>

#include "binary_test_support.h"
#include "input_buffers.h"
#include "tree_text.h"

namespace {

using CommandPtr = std::unique_ptr<ICommand>;
using PropertyPtr = std::unique_ptr<IProperty>;

// The plain reader: each primitive is a tag, then its bytes; a read that
// runs out takes what is left and fails, and nothing is read after that, as
// on a stream that has ended.
class PlainReader {
 public:
  explicit PlainReader(const std::string& data) : data_(data) {}

  size_t position() const { return position_; }

  CommandPtr command(size_t depth) {
    if (depth >= 1000 || !head("ICommand")) return nullptr;
    std::string subkind, value;
    bool nullSubkind, nullValue;
    int32_t properties, commands;
    if (!text(subkind, nullSubkind) || !text(value, nullValue) || !scalar(0x71, properties) ||
        !scalar(0x71, commands) || properties < 0 || commands < 0) {
      return nullptr;
    }
    CommandPtr made(newCommand(nullSubkind ? nullptr : subkind.c_str(), nullValue ? nullptr : value.c_str()));
    for (int32_t i = 0; i < properties; ++i) {
      PropertyPtr read = property();
      if (!read) return made;
      made->addProperty(read.release());
    }
    for (int32_t i = 0; i < commands; ++i) {
      CommandPtr read = command(depth + 1);
      if (!read) return made;
      made->addCommand(read.release());
    }
    return made;
  }

  PropertyPtr property() {
    if (!head("IProperty")) return nullptr;
    std::string name;
    bool nullName;
    int32_t kind;
    if (!text(name, nullName) || !scalar(0x71, kind)) return nullptr;
    const char* n = name.c_str();
    switch (kind) {
      case DOUBLE: {
        double v;
        return scalar(0x72, v) ? PropertyPtr(newDoubleProperty(n, v)) : nullptr;
      }
      case INT: {
        int32_t v;
        return scalar(0x71, v) ? PropertyPtr(newInt32Property(n, v)) : nullptr;
      }
      case STRING: {
        std::string v;
        bool isNull;
        return text(v, isNull) ? PropertyPtr(newStringProperty(n, isNull ? nullptr : v.c_str())) : nullptr;
      }
      case BOOL: {
        unsigned char v;
        return scalar(0x70, v) ? PropertyPtr(newBoolProperty(n, v != 0)) : nullptr;
      }
      case LONG: {
        int64_t v;
        return scalar(0x73, v) ? PropertyPtr(newInt64Property(n, v)) : nullptr;
      }
      case VDOUBLE: {
        std::vector<double> v;
        return array(0x78, v) ? PropertyPtr(newDoubleSetProperty(n, v.size(), v.data())) : nullptr;
      }
      case VINT: {
        std::vector<int32_t> v;
        return array(0x77, v) ? PropertyPtr(newInt32SetProperty(n, v.size(), v.data())) : nullptr;
      }
      case VLONG: {
        std::vector<int64_t> v;
        return array(0x79, v) ? PropertyPtr(newInt64SetProperty(n, v.size(), v.data())) : nullptr;
      }
      case VBOOL: {
        std::vector<unsigned char> v;
        if (!array(0x75, v)) return nullptr;
        std::unique_ptr<bool[]> flags(new bool[v.size() + 1]);
        for (size_t i = 0; i < v.size(); ++i) flags[i] = v[i] != 0;
        return PropertyPtr(newBoolSetProperty(n, v.size(), flags.get()));
      }
      case VSTRING: {
        int32_t count;
        if (!scalar(0x71, count) || count < 0) return nullptr;
        std::vector<std::string> texts;
        std::vector<bool> nulls;
        for (int32_t i = 0; i < count; ++i) {
          std::string t;
          bool isNull;
          if (!text(t, isNull)) return nullptr;
          texts.push_back(t);
          nulls.push_back(isNull);
        }
        std::vector<const char*> entries;
        for (size_t i = 0; i < texts.size(); ++i) entries.push_back(nulls[i] ? nullptr : texts[i].c_str());
        return PropertyPtr(newStringSetProperty(n, entries.size(), entries.data()));
      }
      default:
        return nullptr;
    }
  }

 private:
  bool take(void* into, size_t size) {
    if (ended_) return false;
    const size_t have = std::min(size, data_.size() - position_);
    if (have > 0) std::memcpy(into, data_.data() + position_, have);
    position_ += have;
    ended_ = have < size;
    return !ended_;
  }

  // Skips what a value of `size` bytes would take, without holding it when
  // the input cannot.
  bool skipOrTake(std::string& into, size_t size) {
    if (ended_) return false;
    if (size > data_.size() - position_) {
      position_ = data_.size();
      ended_ = true;
      return false;
    }
    into.assign(data_, position_, size);
    position_ += size;
    return true;
  }

  bool tag(unsigned char expected) {
    unsigned char byte;
    return take(&byte, 1) && byte == expected;
  }

  template <class T>
  bool scalar(unsigned char expected, T& value) {
    return tag(expected) && take(&value, sizeof value);
  }

  bool head(const char* className) {
    const size_t length = std::strlen(className);
    int32_t n;
    if (!tag(0x61) || !tag(0x76) || !take(&n, sizeof n) || n != static_cast<int32_t>(length)) return false;
    std::string name;
    return skipOrTake(name, length) && name == className && tag(0x62);
  }

  bool text(std::string& into, bool& isNull) {
    int32_t length;
    if (!scalar(0x76, length) || length < 0) return false;
    isNull = length == 0;
    return skipOrTake(into, static_cast<size_t>(length));
  }

  template <class T>
  bool array(unsigned char expected, std::vector<T>& into) {
    int32_t count;
    if (!scalar(expected, count) || count < 0) return false;
    std::string raw;
    if (!skipOrTake(raw, static_cast<size_t>(count) * sizeof(T))) return false;
    into.resize(static_cast<size_t>(count));
    if (!raw.empty()) std::memcpy(into.data(), raw.data(), raw.size());
    return true;
  }

  const std::string& data_;
  size_t position_ = 0;
  bool ended_ = false;
};

// The commands loadAll makes of `data`, and where it stopped.
struct Outcome {
  bool result;
  std::string commands;
  size_t stoppedAt;

  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* out) {
  *out << (o.result ? "true" : "false") << " at " << o.stoppedAt << ": " << o.commands;
}

Outcome plainLoadAll(const std::string& data) {
  PlainReader reader(data);
  Outcome outcome{false, "", 0};
  while (CommandPtr read = reader.command(0)) {
    outcome.result = true;
    outcome.commands += "[" + treeText(read.get()) + "]";
  }
  outcome.stoppedAt = reader.position();
  return outcome;
}

Outcome loadAllThrough(std::istream& in) {
  std::unique_ptr<IPreParser> parser(newPreParser("flatBinary", nullptr));
  CommandPtr container(newCommand(nullptr, nullptr));
  Outcome outcome{parser->loadAll(in, container.get()), "", 0};
  for (size_t i = 0; i < container->getCommandCount(); ++i) {
    outcome.commands += "[" + treeText(container->getCommand(i)) + "]";
  }
  return outcome;
}

std::string packed(const ICommand* command) {
  std::ostringstream out;
  packCommand(&out, command);
  return out.str();
}

// Records whose fields cover every kind, texts of every length class, and
// commands nested two deep after properties.
std::vector<std::string> sampleRecords() {
  std::vector<std::string> records;
  records.push_back(packed(zvtest::runGo().get()));

  CommandPtr kinds(newCommand("kinds", nullptr));
  const double doubles[] = {1.5, -2};
  const int32_t ints[] = {7, -1};
  const int64_t longs[] = {1LL << 40};
  const bool flags[] = {true, false, true};
  const char* texts[] = {"a", nullptr, "bc"};
  kinds->addProperty(newDoubleProperty("d", 0.25));
  kinds->addProperty(newStringProperty("s", "text"));
  kinds->addProperty(newBoolProperty("b", true));
  kinds->addProperty(newInt64Property("l", -3));
  kinds->addProperty(newDoubleSetProperty("vd", 2, doubles));
  kinds->addProperty(newInt32SetProperty("vi", 2, ints));
  kinds->addProperty(newBoolSetProperty("vb", 3, flags));
  kinds->addProperty(newStringSetProperty("vs", 3, texts));
  kinds->addProperty(newInt64SetProperty("vl", 1, longs));
  records.push_back(packed(kinds.get()));

  CommandPtr tree(newCommand("root", "value"));
  tree->addProperty(newInt32Property("n", 1));
  ICommand* child = newCommand("child", nullptr);
  child->addProperty(newStringProperty("name", "x"));
  ICommand* grandchild = newCommand(nullptr, "deep");
  grandchild->addProperty(newInt32SetProperty("vi", 1, ints));
  child->addCommand(grandchild);
  tree->addCommand(child);
  tree->addCommand(newCommand("second", nullptr));
  records.push_back(packed(tree.get()));
  return records;
}

// Every record changed in one place: each byte set to values that matter to
// a tag, a count or a length, each byte left out, and the record cut short.
std::vector<std::string> mutations(const std::string& record) {
  std::vector<std::string> changed;
  for (size_t i = 0; i < record.size(); ++i) {
    const auto byte = static_cast<unsigned char>(record[i]);
    for (unsigned value : {0x00u, 0x01u, 0x7fu, 0x80u, 0xffu, byte + 1u, byte - 1u}) {
      std::string one = record;
      one[i] = static_cast<char>(value);
      if (one != record) changed.push_back(one);
    }
    changed.push_back(record.substr(0, i) + record.substr(i + 1));
    changed.push_back(record.substr(0, i));
  }
  return changed;
}

TEST(RecordOrder, MalformedRecordsReadAsThePlainFieldOrderReadsThem) {
  const std::vector<std::string> records = sampleRecords();
  // An intact record follows each changed one, as the next record of a file.
  const std::string next = records[0];
  for (const std::string& record : records) {
    for (const std::string& changed : mutations(record)) {
      const std::string data = changed + next;
      const Outcome expected = plainLoadAll(data);

      std::istringstream in(data);
      Outcome got = loadAllThrough(in);
      got.stoppedAt = static_cast<size_t>(in.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in));
      ASSERT_EQ(got, expected) << "string stream, input " << zvtest::hex(data);

      // However the bytes arrive, the reader takes the same ones.
      using zvtest::InputBuf;
      for (const auto& [piece, claim] : {std::pair<size_t, std::streamsize>{1, 0}, {7, 0}, {0, 0}, {0, InputBuf::kOverReported}}) {
        InputBuf buffer(data, piece, claim);
        std::istream slow(&buffer);
        Outcome slowly = loadAllThrough(slow);
        slowly.stoppedAt = buffer.consumed();
        ASSERT_EQ(slowly, expected) << "pieces of " << piece << " claiming " << claim << ", input "
                                    << zvtest::hex(data);
      }
    }
  }
}

}  // namespace
