// Counts and lengths in records come from files and other processes: what
// the readers allocate stays in proportion to the bytes they were given,
// whatever the records claim. Every allocation of the process is counted
// here, so these cases have a test program of their own.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <sstream>
#include <string>

#include <zvParser/message.h>
#include <zvParser/packing.h>
#include <zvParser/zvParser.h>

#include "binary_test_support.h"

namespace {

std::atomic<size_t> live{0};
std::atomic<size_t> peak{0};

void* allocate(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  const size_t now = live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  size_t high = peak.load();
  while (now > high && !peak.compare_exchange_weak(high, now)) {
  }
  return p;
}

void release(void* p) {
  if (p == nullptr) return;
  live.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }

namespace {

using zvtest::bytes;

// The most bytes held at once while `read` runs, above what was held before.
template <class Read>
size_t peakOf(Read read) {
  const size_t before = live.load();
  peak.store(before);
  read();
  return peak.load() - before;
}

const std::string kCommandHead = "61 76 08 00 00 00 49 43 6f 6d 6d 61 6e 64 62 76 00 00 00 00 76 00 00 00 00 ";
const std::string kPropertyHead = "61 76 09 00 00 00 49 50 72 6f 70 65 72 74 79 62 76 01 00 00 00 70 ";

TEST(RecordAllocation, StaysInProportionToTheInput) {
  struct Case {
    const char* what;
    std::string data;
  };
  std::string nested;
  // Every level claims 2^31 - 1 sub-commands and holds one.
  for (int i = 0; i < 900; ++i) nested += bytes(kCommandHead + "71 00 00 00 00 71 ff ff ff 7f");
  std::string wide = bytes(kCommandHead + "71 ff ff ff 7f 71 ff ff ff 7f");
  for (int i = 0; i < 50; ++i) wide += bytes(kPropertyHead + "71 03 00 00 00 70 01");
  const Case cases[] = {
      {"nested commands claiming huge counts", nested},
      {"properties claiming a huge count", wide},
      {"a double array claiming 2^31 - 1 elements",
       bytes(kCommandHead + "71 01 00 00 00 71 00 00 00 00 " + kPropertyHead + "71 04 00 00 00 78 ff ff ff 7f") +
           std::string(1000, '\0')},
      {"a string claiming 2^31 - 1 bytes",
       bytes(kCommandHead + "71 01 00 00 00 71 00 00 00 00 " + kPropertyHead + "71 02 00 00 00 76 ff ff ff 7f") +
           std::string(1000, 'x')},
      {"a text array claiming 2^31 - 1 entries",
       bytes(kCommandHead + "71 01 00 00 00 71 00 00 00 00 " + kPropertyHead + "71 06 00 00 00 71 ff ff ff 7f") +
           std::string(1000, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The stream's own copy of the input is allocated before the count.
    std::istringstream in(c.data);
    const size_t held = peakOf([&] { std::unique_ptr<ICommand>(unpackCommand(&in)); });
    // Each item read costs a fixed amount beside its bytes; a claimed count
    // must cost nothing more.
    EXPECT_LT(held, 64 * c.data.size() + 256 * 1024) << "input of " << c.data.size() << " bytes";

    zvtest::TrickleBuf trickle(c.data, 64);
    std::istream slow(&trickle);
    const size_t heldSlowly = peakOf([&] { std::unique_ptr<ICommand>(unpackCommand(&slow)); });
    EXPECT_LT(heldSlowly, 64 * c.data.size() + 256 * 1024) << "input of " << c.data.size() << " bytes";
  }
}

}  // namespace
