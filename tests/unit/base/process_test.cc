#include "base/process.h"

#include <gtest/gtest.h>

namespace marvik::base {
namespace {

TEST(Run, CombinedOutputKeepsTheOrderWritten) {
  RunResult r = base::Run("sh", {"-c", "echo out1; echo err1 >&2; echo out2"},
                          {ChildInput::Null, "", ChildOutput::Combined});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.output, "out1\nerr1\nout2\n");
}

TEST(Run, SeparateOutputsDoNotBlockEachOther) {
  // More than a pipe buffer on both streams at once.
  RunResult r = base::Run("sh", {"-c", "head -c 200000 /dev/zero; head -c 300000 /dev/zero >&2"},
                          {ChildInput::Null, "", ChildOutput::Separate});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.output.size(), 200000u);
  EXPECT_EQ(r.errorOutput.size(), 300000u);
}

TEST(Run, FeedsBytesToStandardInputExactly) {
  const std::string value = "p a$$'\"\\ss\x01";
  RunResult r =
      base::Run("sh", {"-c", "od -An -c"}, {ChildInput::Bytes, value, ChildOutput::Combined});
  RunResult want = base::Run("sh", {"-c", "printf '%s' \"$1\" | od -An -c", "sh", value},
                             {ChildInput::Null, "", ChildOutput::Combined});
  EXPECT_EQ(r.output, want.output);
}

TEST(Run, NullInputReadsEndOfFileAtOnce) {
  RunResult r =
      base::Run("sh", {"-c", "cat; echo done"}, {ChildInput::Null, "", ChildOutput::Combined});
  EXPECT_EQ(r.output, "done\n");
}

TEST(Run, ErrorTexts) {
  EXPECT_EQ(base::Run("sh", {"-c", "exit 3"}).error, "exit status 3");
  EXPECT_EQ(base::Run("sh", {"-c", "kill -KILL $$"}).error, "signal: killed");
  EXPECT_EQ(base::Run("sh", {"-c", "kill -TERM $$"}).error, "signal: terminated");
  RunResult missing = base::Run("no-such-program-here", {});
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.error, "exec: \"no-such-program-here\": executable file not found in $PATH");
  EXPECT_TRUE(base::Run("true", {}).ok());
}

TEST(RenderCommand, ResolvedPathThenArguments) {
  EXPECT_EQ(RenderCommand("sh", {"-c", "a b"}), LookPath("sh").value() + " -c a b");
  EXPECT_EQ(RenderCommand("no-such-program-here", {"x"}), "no-such-program-here x");
}

}  // namespace
}  // namespace marvik::base
