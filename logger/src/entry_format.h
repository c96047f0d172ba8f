// The pieces of an appender's entry, written into a string so that the
// entry reaches its stream in one write.
#pragma once

#include <cstdint>
#include <cstddef>
#include <fstream>
#include <memory_resource>
#include <ostream>
#include <string>

#include <zvLogger/event.h>

namespace zv {

// The text of one entry, built in space on the writer's stack: only an entry
// longer than that space allocates.
class EntryText {
 public:
  EntryText() : text_(&space_) { text_.reserve(StackSpace::kSize - 1); }
  EntryText(const EntryText&) = delete;
  EntryText& operator=(const EntryText&) = delete;

  std::pmr::string& text() { return text_; }

 private:
  // Hands out its one block once, and the heap after that.
  class StackSpace : public std::pmr::memory_resource {
   public:
    static constexpr std::size_t kSize = 512;

   private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    alignas(std::max_align_t) char block_[kSize];
    bool taken_ = false;
  };

  StackSpace space_;
  std::pmr::string text_;
};

// The level's printed name; a level without one prints as its number.
void appendLevelName(std::pmr::string& out, int level);
// Local time of day, "%H:%M:%S".
void appendTimeOfDay(std::pmr::string& out, std::int64_t time);
// As a stream prints a double by default: six significant digits.
void appendCpuTime(std::pmr::string& out, double seconds);
void appendThreadId(std::pmr::string& out, int threadId);

// What sets the standard-output lines apart from the text-file lines.
struct TextStyle {
  const char* cpuOpen;
  const char* cpuClose;
  const char* entryEnd;
};
extern const TextStyle kConsoleStyle;
extern const TextStyle kFileStyle;

// The fields of `fieldMask` in the order level, thread id, time of day, CPU
// time, text.
void appendTextEntry(std::pmr::string& out, ILogEvent* event, int fieldMask, const TextStyle& style);

// Opens a file appender's stream. Each entry then reaches the file in one
// write of its own, and nothing stays behind in the stream when one fails.
void openLogFile(std::fstream& file, const char* name, std::ios::openmode mode);

// Writes the entry with its final line feed and flushes the stream. A write
// that fails leaves the stream failed, so later entries are dropped rather
// than torn into or written after a partial one.
void writeEntry(std::ostream& stream, std::pmr::string& entry);

}  // namespace zv
