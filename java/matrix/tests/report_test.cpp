#include "report.h"

#include <string>

#include <gtest/gtest.h>

namespace {

std::string captured(void (*call)()) {
  testing::internal::CaptureStdout();
  call();
  return testing::internal::GetCapturedStdout();
}

TEST(Report, AllocationFailureBlock) {
  EXPECT_EQ(captured([] { mtr::report(1, 2, "mtr::Vector", "Vector()", nullptr); }),
            "ERROR from Matrix library:\n"
            "Class ..... : mtr::Vector\n"
            "Function .. : Vector()\n"
            "Message ... : allocation failed\n");
}

TEST(Report, OwnTextFollowsTheMessageLineOnlyForItsCode) {
  EXPECT_EQ(captured([] { mtr::report(8, 1, "mtr::corr", "pearson", "%s, %d", "Constant", 7); }),
            "WARNING from Matrix library:\n"
            "Class ..... : mtr::corr\n"
            "Function .. : pearson\n"
            "Message ... : Constant, 7\n");
  EXPECT_EQ(captured([] { mtr::report(7, 1, "C", "f", "ignored %d", 1); }),
            "WARNING from Matrix library:\nClass ..... : C\nFunction .. : f\nMessage ... : singular matrix\n");
  EXPECT_EQ(captured([] { mtr::report(8, 0, "C", "f", nullptr); }),
            "INFO from Matrix library:\nClass ..... : C\nFunction .. : f\nMessage ... : \n");
}

TEST(Report, LevelsAndCodesOutsideTheTables) {
  EXPECT_EQ(captured([] { mtr::report(0, -1, "C", "f", nullptr); }), "");
  EXPECT_EQ(captured([] { mtr::report(42, 3, "C", "f", nullptr); }),
            "FATAL ERROR from Matrix library:\nClass ..... : C\nFunction .. : f\nMessage ... : unknown error\n");
  EXPECT_EQ(captured([] { mtr::report(-5, 0, "C", "f", nullptr); }),
            "INFO from Matrix library:\nClass ..... : C\nFunction .. : f\nMessage ... : reshape failed\n");
}

TEST(Report, LongTextsAreCut) {
  const std::string out = captured([] {
    const std::string longText(5000, 'x');
    mtr::report(8, 1, "C", "f", "%s", longText.c_str());
  });
  EXPECT_EQ(out.size(), std::string("WARNING from ").size() + std::string(
      "Matrix library:\nClass ..... : C\nFunction .. : f\nMessage ... : ").size() + 2047 + 1);
}

TEST(ReportDeathTest, FromLevelFourTheProcessExitsWithTheCode) {
  EXPECT_EXIT(mtr::report(6, 4, "C", "f", nullptr), testing::ExitedWithCode(6), "");
}

}  // namespace
