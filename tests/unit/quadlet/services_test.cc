// systemctl's words for a manager out of reach, old and new, and the error
// lines of a failed call.
#include "quadlet/services.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace marvik::quadlet {
namespace {

// Builds the result of a command that did start and then exited with 1, as opposed to one that
// could not be run at all.
base::RunResult Failed(const std::string& output) {
  base::RunResult result;
  result.started = true;
  result.exitStatus = 1;
  result.error = "exit status 1";
  result.output = output;
  return result;
}

TEST(SystemctlError, TheHintFollowsWhatSystemctlSaidWhenTheManagerIsOutOfReach) {
  // The hint spells out the caller's numeric id twice, in the lingering command and in the runtime
  // folder, so the expected text has to be built at run time.
  const std::string uid = std::to_string(::getuid());
  const std::vector<std::string> hint = {
      "The service manager of this account cannot be reached: run marvik in a login session of "
      "the account, or enable lingering for it (as root: loginctl enable-linger " +
          uid + ") and set XDG_RUNTIME_DIR=/run/user/" + uid,
      "See https://docs.example.com/marvik/user-bus"};
  struct Row {
    std::string said;
    bool unreachable;
  };
  const Row rows[] = {
      // systemd 254 and later
      {"Failed to connect to user scope bus via local transport: $DBUS_SESSION_BUS_ADDRESS and "
       "$XDG_RUNTIME_DIR not defined (consider using --machine=<user>@.host --user to connect to "
       "bus of other user)",
       true},
      {"Failed to connect to user scope bus via local transport: No such file or directory", true},
      // older ones
      {"Failed to connect to bus: No medium found", true},
      {"Failed to connect to bus: $DBUS_SESSION_BUS_ADDRESS and $XDG_RUNTIME_DIR not defined "
       "(consider using --machine=<user>@.host --user to connect to bus of other user)",
       true},
      {"Job for web.service failed because the control process exited with error code.", false},
      {"", false},
  };
  for (const Row& row : rows) {
    // The line break is added here because a command's output ends with one. The details checked
    // below must come without it.
    const base::RunResult result = Failed(row.said + "\n");
    EXPECT_EQ(UserBusUnreachable(result), row.unreachable) << row.said;
    const base::Error error = SystemctlError("Failed to stop service web: exit status 1", result);
    // The caller's text stays as it was in each row; what systemctl said and the hint go into the
    // details instead.
    EXPECT_EQ(error.text, "Failed to stop service web: exit status 1");
    std::vector<std::string> want;
    // Blank output must not leave an empty detail line. The "No medium found" row expects three
    // details, its own line and two of hint, the "Job for" row one, and the empty row none.
    if (!row.said.empty()) want.push_back(row.said);
    if (row.unreachable) want.insert(want.end(), hint.begin(), hint.end());
    EXPECT_EQ(error.details, want) << row.said;
  }
}

}  // namespace
}  // namespace marvik::quadlet
