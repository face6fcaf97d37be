// The host contract's one answer: a DOS code, the host's words, and the
// predicates the callers read it by.
#include "platform/host_status.h"

#include <gtest/gtest.h>

#include <string>

#include "host_status_matchers.h"

namespace korvan {
namespace {

TEST(HostStatus, SuccessIsCodeZeroWithoutWords) {
  const HostStatus status;
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(status.code(), dos_error::kNone);
  EXPECT_TRUE(status.words().empty());
  // The six predicates are joined with "or", so this one check fails if a single one of them holds
  // for a success.
  EXPECT_FALSE(status.NotFound() || status.Changed() || status.NotEmpty() || status.NoTrash() || status.Unsupported() ||
               status.Failed());
  EXPECT_TRUE(HostStatus(dos_error::kNone).ok());
}

// Each code reads as exactly one predicate; every code without one of its
// own is another failure.
TEST(HostStatus, EachCodeReadsAsOnePredicate) {
  struct Case {
    DosError code;
    const char* reads;
  } cases[] = {
      {dos_error::kFileNotFound, "not found"}, {dos_error::kPathNotFound, "not found"},
      {dos_error::kFileChanged, "changed"},    {dos_error::kDirectoryNotEmpty, "not empty"},
      {dos_error::kNoTrash, "no trash"},       {dos_error::kUnsupported, "unsupported"},
      {dos_error::kAccessDenied, "failed"},    {dos_error::kDiskWrite, "failed"},
      {dos_error::kNoMoreFiles, "failed"},     {dos_error::kInvalidHandle, "failed"},
  };
  for (const Case& c : cases) {
    const HostStatus s(c.code, "words");
    // The text of every predicate that holds is appended, so the comparison below also catches
    // overlaps: a code read as both changed and failed would give "changedfailed", and a code that
    // no predicate claims would give an empty string.
    std::string reads;
    if (s.NotFound()) reads += "not found";
    if (s.Changed()) reads += "changed";
    if (s.NotEmpty()) reads += "not empty";
    if (s.NoTrash()) reads += "no trash";
    if (s.Unsupported()) reads += "unsupported";
    if (s.Failed()) reads += "failed";
    EXPECT_EQ(reads, c.reads) << c.code;
    EXPECT_FALSE(s.ok());
    // The status carries words and the bare code has none, so equality must not depend on the
    // words.
    EXPECT_TRUE(s == c.code) << "DOS mode compares the code itself";
  }
}

TEST(HostStatus, WordsTravelAndTakeAContextInFront) {
  HostStatus status(dos_error::kAccessDenied, "Permission denied");
  // The prefix goes in front exactly as given, so the caller supplies the ": " that separates it
  // from the host's words.
  status.Prefix("the old archive is left as a.tmp: ");
  EXPECT_EQ(status.words(), "the old archive is left as a.tmp: Permission denied");
  EXPECT_EQ(status.code(), dos_error::kAccessDenied);

  // Starts non-empty so that a success that cleared or overwrote the caller's string would show.
  std::string words = "untouched";
  EXPECT_TRUE(Succeeded(HostStatus(), words));
  EXPECT_EQ(words, "untouched") << "success leaves the caller's words alone";
  EXPECT_FALSE(Succeeded(status, words));
  EXPECT_EQ(words, status.words());
}

// PrintToString finds the PrintTo of host_status_matchers.h through the namespace of HostStatus,
// so that overload must stay in korvan. It leaves out the parentheses when there are no words, as
// the second check shows.
TEST(HostStatus, AFailedCheckShowsTheCodeAndTheWords) {
  EXPECT_EQ(::testing::PrintToString(HostStatus(dos_error::kFileNotFound, "No such file or directory")),
            "code 2 (No such file or directory)");
  EXPECT_EQ(::testing::PrintToString(HostStatus(dos_error::kFileChanged)), "code 256");
  EXPECT_THAT(HostStatus(dos_error::kFileChanged), IsChanged());
  EXPECT_THAT(HostStatus(dos_error::kPathNotFound), IsNotFound());
}

}  // namespace
}  // namespace korvan
