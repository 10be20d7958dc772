#include "process/process.h"

#include <gtest/gtest.h>

namespace process {
namespace {

TEST(Run, CombinedOutputKeepsTheOrderWritten) {
  Result r = process::Run("sh", {"-c", "echo out1; echo err1 >&2; echo out2"},
                          {Input::Null, "", Output::Combined});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.output, "out1\nerr1\nout2\n");
}

TEST(Run, SeparateOutputsDoNotBlockEachOther) {
  // More than a pipe buffer on both streams at once.
  Result r = process::Run("sh", {"-c", "head -c 200000 /dev/zero; head -c 300000 /dev/zero >&2"},
                          {Input::Null, "", Output::Separate});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.output.size(), 200000u);
  EXPECT_EQ(r.errorOutput.size(), 300000u);
}

TEST(Run, FeedsBytesToStandardInputExactly) {
  const std::string value = "p a$$'\"\\ss\x01";
  Result r = process::Run("sh", {"-c", "od -An -c"}, {Input::Bytes, value, Output::Combined});
  Result want = process::Run("sh", {"-c", "printf '%s' \"$1\" | od -An -c", "sh", value},
                             {Input::Null, "", Output::Combined});
  EXPECT_EQ(r.output, want.output);
}

TEST(Run, NullInputReadsEndOfFileAtOnce) {
  Result r = process::Run("sh", {"-c", "cat; echo done"}, {Input::Null, "", Output::Combined});
  EXPECT_EQ(r.output, "done\n");
}

TEST(Run, ErrorTexts) {
  EXPECT_EQ(process::Run("sh", {"-c", "exit 3"}).error, "exit status 3");
  EXPECT_EQ(process::Run("sh", {"-c", "kill -KILL $$"}).error, "signal: killed");
  EXPECT_EQ(process::Run("sh", {"-c", "kill -TERM $$"}).error, "signal: terminated");
  Result missing = process::Run("no-such-program-here", {});
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.error, "exec: \"no-such-program-here\": executable file not found in $PATH");
  EXPECT_TRUE(process::Run("true", {}).ok());
}

TEST(RenderCommand, ResolvedPathThenArguments) {
  EXPECT_EQ(RenderCommand("sh", {"-c", "a b"}), LookPath("sh").value() + " -c a b");
  EXPECT_EQ(RenderCommand("no-such-program-here", {"x"}), "no-such-program-here x");
}

}  // namespace
}  // namespace process
