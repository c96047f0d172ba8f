// Each kind's factory lives beside its pre-parser.
#pragma once

#include <zvParser/preparser.h>

namespace zv_parser {

IPreParserFactory* newFlatAsciiPreParserFactory();
IPreParserFactory* newFlatBinaryPreParserFactory();

}  // namespace zv_parser
