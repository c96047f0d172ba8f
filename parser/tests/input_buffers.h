// Input stream buffers that hand their bytes out the way pipes, sockets and
// unusual buffers do: a few at a time, one per call without any get area,
// or while claiming far more than they hold. Readers must give the same
// results through each of them as through a string stream.
#pragma once

#include <algorithm>
#include <cstddef>
#include <ios>
#include <streambuf>
#include <string>
#include <utility>

namespace zvtest {

class InputBuf : public std::streambuf {
 public:
  // What an over-reporting buffer claims to hold: far more than any memory.
  static constexpr std::streamsize kOverReported = std::streamsize{1} << 40;

  // Hands out `piece` bytes per refill, or with `piece` 0 keeps no get area
  // and gives one byte per call. While its get area is empty it claims
  // `claim` bytes ready (in_avail), 0 saying nothing, as a pipe does.
  InputBuf(std::string data, size_t piece, std::streamsize claim = 0)
      : data_(std::move(data)), piece_(piece), claim_(claim) {}

  // How many bytes the reader has taken.
  size_t consumed() const {
    if (piece_ == 0) return next_;
    return gptr() == nullptr ? 0 : static_cast<size_t>(gptr() - data_.data());
  }

 protected:
  std::streamsize showmanyc() override { return claim_; }

  int_type underflow() override {
    if (piece_ == 0) return next_ < data_.size() ? traits_type::to_int_type(data_[next_]) : traits_type::eof();
    if (gptr() != nullptr && gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const size_t from = gptr() == nullptr ? 0 : static_cast<size_t>(egptr() - data_.data());
    if (from >= data_.size()) return traits_type::eof();
    const size_t n = std::min(piece_, data_.size() - from);
    setg(data_.data() + from, data_.data() + from, data_.data() + from + n);
    return traits_type::to_int_type(*gptr());
  }

  int_type uflow() override {
    if (piece_ != 0) return std::streambuf::uflow();
    return next_ < data_.size() ? traits_type::to_int_type(data_[next_++]) : traits_type::eof();
  }

  // A byte may be put back as long as it is the one taken before.
  int_type pbackfail(int_type c) override {
    const size_t at = consumed();
    if (at == 0) return traits_type::eof();
    const char before = data_[at - 1];
    if (!traits_type::eq_int_type(c, traits_type::eof()) && traits_type::to_char_type(c) != before) {
      return traits_type::eof();
    }
    if (piece_ == 0) {
      --next_;
    } else {
      setg(data_.data() + at - 1, data_.data() + at - 1, egptr());
    }
    return traits_type::to_int_type(before);
  }

 private:
  std::string data_;
  const size_t piece_;
  const std::streamsize claim_;
  size_t next_ = 0;  // the read position when there is no get area
};

}  // namespace zvtest
