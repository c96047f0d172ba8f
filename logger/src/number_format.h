// Numbers as text in the C locale's form, whatever locale the process or a
// stream has set (a host or a virtual machine may set LC_NUMERIC).
#pragma once

#include <memory_resource>
#include <string>

namespace zv {

void appendDecimal(std::string& out, long value);
void appendDecimal(std::pmr::string& out, long value);
// As printf's "%.<digits>g" in the C locale.
void appendGeneral(std::string& out, double value, int digits);
void appendGeneral(std::pmr::string& out, double value, int digits);

}  // namespace zv
