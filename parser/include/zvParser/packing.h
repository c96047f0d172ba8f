// Command and property records: the binary form of one command with all it
// holds, and of one property. Flat-binary command files are such command
// records one after another, and a command message carries one.
//
// Command record:  'a', the string "ICommand", 'b', subkind (string),
//                  value (string), property count P (int32), sub-command
//                  count C (int32), P property records, C command records.
// Property record: 'a', the string "IProperty", 'b', name (string),
//                  dataKind (int32), then the value: the tagged primitive of
//                  the kind (packer.h); a string array is an int32 count
//                  followed by that many strings.
// An empty or null text reads back as null.
#pragma once

#include <iosfwd>

#include <zvParser/command.h>
#include <zvParser/export.h>
#include <zvParser/property.h>

extern "C" {

// Writes the command record of `command` at the stream's position. False for
// a null argument, a count or text that does not fit the record, a property
// whose kind has no record form, or a stream that failed.
ZV_PARSER_EXPORT bool packCommand(std::ostream* out, const ICommand* command);

// Reads one command record. A new command owned by the caller, or null when
// the record's marks or class name are not there. A record whose inner
// records stop early gives the command with what was read before.
ZV_PARSER_EXPORT ICommand* unpackCommand(std::istream* in);

// Writes the property record of `property`; false as for packCommand (a
// property of an unknown kind is written up to its kind field).
ZV_PARSER_EXPORT bool packProperty(std::ostream* out, const IProperty* property);

// Reads one property record: a new property owned by the caller, or null.
ZV_PARSER_EXPORT IProperty* unpackProperty(std::istream* in);

}  // extern "C"
