#include "base/errors.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace marvik::base {
namespace {

// Each step counts its calls, so that a macro that evaluates its argument
// twice, or goes on past a failure, shows.
struct Steps {
  int calls = 0;
  Status Check(bool pass) {
    ++calls;
    if (pass) return {};
    return Error{"check failed", true, {"detail"}};
  }
  Expected<std::string> Read(bool pass) {
    ++calls;
    if (pass) return std::string("value");
    return Error{"read failed"};
  }
};

Status TwoChecks(Steps& steps, bool first, bool second) {
  TRY(steps.Check(first));
  TRY(steps.Read(second));
  return {};
}

Expected<std::string> ReadTwice(Steps& steps, bool first, bool second) {
  TRY_ASSIGN(auto a, steps.Read(first));
  TRY_ASSIGN(const std::string b, steps.Read(second));
  TRY(steps.Check(true));
  return a + "+" + b;
}

TEST(Try, ReturnsTheFirstFailureWholeAndEvaluatesEachStepOnce) {
  struct Case {
    bool first, second;
    int calls;
    std::optional<std::string> error;  // nullopt: success
  };
  const Case cases[] = {
      {.first = true, .second = true, .calls = 2, .error = std::nullopt},
      {.first = false, .second = true, .calls = 1, .error = "check failed"},
      {.first = true, .second = false, .calls = 2, .error = "read failed"},
  };
  for (const Case& c : cases) {
    Steps steps;
    const Status got = TwoChecks(steps, c.first, c.second);
    EXPECT_EQ(steps.calls, c.calls) << c.first << c.second;
    ASSERT_EQ(got.ok(), !c.error) << c.first << c.second;
    EXPECT_EQ(got.ok() ? "" : got.error(), c.error.value_or(""));
  }
  Steps steps;
  const Status told = TwoChecks(steps, false, true);
  EXPECT_TRUE(told.failure().told);
  EXPECT_EQ(told.failure().details, std::vector<std::string>{"detail"});
}

TEST(TryAssign, DeclaresTheValueOrReturnsTheFailure) {
  struct Case {
    bool first, second;
    int calls;
    std::string want;  // the value, or the error text
    bool ok;
  };
  const Case cases[] = {
      {.first = true, .second = true, .calls = 3, .want = "value+value", .ok = true},
      {.first = false, .second = true, .calls = 1, .want = "read failed", .ok = false},
      {.first = true, .second = false, .calls = 2, .want = "read failed", .ok = false},
  };
  for (const Case& c : cases) {
    Steps steps;
    const Expected<std::string> got = ReadTwice(steps, c.first, c.second);
    EXPECT_EQ(steps.calls, c.calls) << c.first << c.second;
    ASSERT_EQ(got.ok(), c.ok) << c.first << c.second;
    EXPECT_EQ(got.ok() ? *got : got.error(), c.want);
  }
}

// A named Expected is copied from, never moved out of; a temporary's value
// is moved, so a move-only value passes through.
Expected<size_t> LengthOfNamed(const Expected<std::string>& named) {
  TRY_ASSIGN(std::string copy, named);
  return copy.size();
}

Expected<int> MoveOnly(bool pass) {
  auto make = [pass]() -> Expected<std::unique_ptr<int>> {
    if (!pass) return Error{"none"};
    return std::make_unique<int>(7);
  };
  TRY_ASSIGN(auto owned, make());
  return *owned;
}

TEST(TryAssign, CopiesFromANamedValueAndMovesFromATemporary) {
  Expected<std::string> named = std::string("kept");
  ASSERT_TRUE(LengthOfNamed(named).ok());
  EXPECT_EQ(*LengthOfNamed(named), 4u);
  EXPECT_EQ(*named, "kept");
  EXPECT_EQ(*MoveOnly(true), 7);
  EXPECT_EQ(MoveOnly(false).error(), "none");
}

}  // namespace
}  // namespace marvik::base
