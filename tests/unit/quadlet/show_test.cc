// What systemctl show answers of the services, read by their Id or place.
#include "quadlet/show.h"

#include <gtest/gtest.h>

#include "answer.h"

namespace marvik::quadlet {
namespace {

using testing_support::Answer;

TEST(ServiceProperties, BlocksAreFoundByTheirId) {
  // The blocks come in the opposite order to the names asked for, db before web. Matching by
  // position would swap the two services and fail the checks below.
  const auto services = ParseServiceProperties(Answer(0,
                                                      "Id=db.service\n"
                                                      "ActiveState=failed\n"
                                                      "NRestarts=3\n"
                                                      "\n"
                                                      "Id=web.service\n"
                                                      "ActiveState=active\n"
                                                      "Description=a=b\n"),
                                               {"web.service", "db.service"});
  // The test has to stop here on an error, because the lines below dereference the answer.
  ASSERT_TRUE(services) << services.error();
  EXPECT_EQ(services->at("web.service").at("ActiveState"), "active");
  // Only the first equals sign splits a line, so a value may contain others.
  EXPECT_EQ(services->at("web.service").at("Description"), "a=b");
  EXPECT_EQ(services->at("db.service").at("ActiveState"), "failed");
  EXPECT_EQ(services->at("db.service").at("NRestarts"), "3");
}

TEST(ServiceProperties, BlocksWithoutIdAreTakenInOrder) {
  // Runs of blank lines count as one separator and the one at the end opens no further block. The
  // two blocks therefore go to a.service and b.service, in the order of the names passed in.
  const auto services = ParseServiceProperties(
      Answer(0, "ActiveState=active\n\n\nActiveState=inactive\n\n"), {"a.service", "b.service"});
  ASSERT_TRUE(services) << services.error();
  EXPECT_EQ(services->at("a.service").at("ActiveState"), "active");
  EXPECT_EQ(services->at("b.service").at("ActiveState"), "inactive");
}

TEST(ServiceProperties, FailuresAreErrors) {
  struct Case {
    base::RunResult result;
    std::string error;
  };
  // The first row is a failed command, whose error output is quoted without its line break. The
  // second exits with 0 but answers for only one of the two names, and the missing one makes the
  // whole answer an error.
  const Case cases[] = {
      {Answer(1, "", "Failed to connect to bus: No medium found\n"),
       "Failed to read the services from the user manager: Failed to connect to bus: No medium "
       "found"},
      {Answer(0, "Id=a.service\nActiveState=active\n"),
       "Failed to read the services from the user manager: no answer for b.service"},
  };
  for (const auto& c : cases) {
    const auto services = ParseServiceProperties(c.result, {"a.service", "b.service"});
    ASSERT_FALSE(services);
    EXPECT_EQ(services.error(), c.error);
  }
}

}  // namespace
}  // namespace marvik::quadlet
