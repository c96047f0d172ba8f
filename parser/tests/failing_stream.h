// Stream buffers that fail on demand, for checking that readers and writers
// turn a failed stream into their failed result instead of letting the
// exception out.
#pragma once

#include <algorithm>
#include <cstddef>
#include <ios>
#include <streambuf>
#include <string>

// Serves a text a few bytes per underflow, the way a file buffer refills,
// and throws as a file buffer does on a read error once `failAt` bytes have
// been handed out (never when failAt is past the text's end).
class FailingReadBuffer : public std::streambuf {
 public:
  FailingReadBuffer(std::string text, size_t failAt, size_t chunk = 5)
      : text_(std::move(text)), failAt_(failAt), chunk_(chunk) {}

  size_t served() const { return served_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (served_ >= failAt_) throw std::ios_base::failure("read error");
    const size_t n = std::min({chunk_, failAt_ - served_, text_.size() - served_});
    if (n == 0) return traits_type::eof();
    char* begin = text_.data() + served_;
    setg(begin, begin, begin + n);
    served_ += n;
    return traits_type::to_int_type(*begin);
  }

 private:
  std::string text_;
  const size_t failAt_;
  const size_t chunk_;
  size_t served_ = 0;
};

// Takes at most `capacity` bytes through a small put area, then throws as a
// file buffer does when its write fails.
class FailingWriteBuffer : public std::streambuf {
 public:
  explicit FailingWriteBuffer(size_t capacity) : capacity_(capacity) { setp(area_, area_ + sizeof area_); }

  const std::string& written() const { return written_; }

 protected:
  int_type overflow(int_type c) override {
    drain();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }
  int sync() override {
    drain();
    return 0;
  }

 private:
  void drain() {
    const size_t pending = static_cast<size_t>(pptr() - pbase());
    if (written_.size() + pending > capacity_) throw std::ios_base::failure("write error");
    written_.append(pbase(), pending);
    setp(area_, area_ + sizeof area_);
  }

  char area_[7];
  const size_t capacity_;
  std::string written_;
};
