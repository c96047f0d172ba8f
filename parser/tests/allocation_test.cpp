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
#include "input_buffers.h"

namespace {

std::atomic<size_t> live{0};
std::atomic<size_t> peak{0};
// The largest single request, counted before it is tried: a request the
// system refuses costs nothing, but was still sized from the input.
std::atomic<size_t> largest{0};

void* allocate(size_t size) {
  size_t high = largest.load();
  while (size > high && !largest.compare_exchange_weak(high, size)) {
  }
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  const size_t now = live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  high = peak.load();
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
using zvtest::InputBuf;

struct Held {
  size_t peak;     // the most bytes held at once, above what was held before
  size_t largest;  // the largest single request
};

template <class Read>
Held heldWhile(Read read) {
  const size_t before = live.load();
  peak.store(before);
  largest.store(0);
  read();
  return Held{peak.load() - before, largest.load()};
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
  const std::string oneProperty = kCommandHead + "71 01 00 00 00 71 00 00 00 00 " + kPropertyHead;
  const Case cases[] = {
      {"nested commands claiming huge counts", nested},
      {"properties claiming a huge count", wide},
      {"a double array claiming 2^31 - 1 elements", bytes(oneProperty + "71 04 00 00 00 78 ff ff ff 7f") + std::string(1000, '\0')},
      {"a string claiming 2^31 - 1 bytes", bytes(oneProperty + "71 02 00 00 00 76 ff ff ff 7f") + std::string(1000, 'x')},
      {"a text array claiming 2^31 - 1 entries", bytes(oneProperty + "71 06 00 00 00 71 ff ff ff 7f") + std::string(1000, 'x')},
      {"68 bytes: a double array claiming 2^31 - 1 elements", bytes(oneProperty + "71 04 00 00 00 78 ff ff ff 7f 00")},
      {"69 bytes: a string claiming 2^31 - 1 bytes", bytes(oneProperty + "71 02 00 00 00 76 ff ff ff 7f 78 78")},
      {"a text array claiming 2^31 - 1 entries, each claiming 2^31 - 1 bytes",
       bytes(oneProperty + "71 06 00 00 00 71 ff ff ff 7f 76 ff ff ff 7f 78")},
  };
  // However the bytes arrive, and whatever the buffer claims to hold.
  const struct {
    const char* what;
    size_t piece;  // 0: no get area
    std::streamsize claim;
  } ways[] = {
      {"pieces of 64", 64, 0},
      {"no get area", 0, 0},
      {"no get area, claiming 2^40 bytes", 0, InputBuf::kOverReported},
      {"single bytes, claiming 2^40 bytes", 1, InputBuf::kOverReported},
      {"pieces of 7, claiming 2^40 bytes", 7, InputBuf::kOverReported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each item read costs a fixed amount beside its bytes, and a read may
    // reserve a fixed chunk ahead of what arrived; a claimed count or a
    // claimed stream size must cost nothing more.
    const size_t bound = 64 * c.data.size() + 256 * 1024;
    // The stream's own copy of the input is allocated before the count.
    std::istringstream in(c.data);
    const Held held = heldWhile([&] { std::unique_ptr<ICommand>(unpackCommand(&in)); });
    EXPECT_LT(held.peak, bound) << "input of " << c.data.size() << " bytes";
    EXPECT_LT(held.largest, bound);
    for (const auto& way : ways) {
      SCOPED_TRACE(way.what);
      InputBuf buffer(c.data, way.piece, way.claim);
      std::istream slow(&buffer);
      const Held heldSlowly = heldWhile([&] { std::unique_ptr<ICommand>(unpackCommand(&slow)); });
      EXPECT_LT(heldSlowly.peak, bound) << "input of " << c.data.size() << " bytes";
      EXPECT_LT(heldSlowly.largest, bound);
    }
  }
}

}  // namespace
