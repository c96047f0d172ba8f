#include "zv_message.h"

#include <cstdlib>

ZvMessage::ZvMessage(char* data, size_t size, const char* type) : size_(size), data_(data), type_(type) {
  data_[size_] = '\0';
}

ZvMessage::~ZvMessage() { std::free(data_); }
