// The matrix library's one error reporter: a fixed block of text on
// standard output.
#pragma once

namespace mtr {

// Message codes; kOwnText prints the caller's formatted text after the block.
enum ReportCode {
  kReshapeFailed = 0,
  kAllocationFailed = 1,
  kStaticReallocation = 2,
  kIndexOutOfBounds = 3,
  kWrongDimensions = 4,
  kWrongInputParameter = 5,
  kSquareMatrixExpected = 6,
  kSingularMatrix = 7,
  kOwnText = 8,
  kUnknownError = 9,
};

// Levels, named as the system's log levels.
enum ReportLevel { kInfo = 0, kWarning = 1, kError = 2, kFatalError = 3 };

// Prints "<LEVEL> from Matrix library:" and the class, function and message
// lines, then, for kOwnText with a format, the formatted text. Nothing below
// the library's threshold (0) is printed; from level 4 on the process exits
// with the code as its status. Codes and levels outside the tables print the
// nearest entry.
void report(int code, int level, const char* className, const char* functionName, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

}  // namespace mtr
