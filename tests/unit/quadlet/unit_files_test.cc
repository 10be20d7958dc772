// Unit folders and files against the in-memory host: what each step changes,
// what it answers, and the lines it logs.
#include "quadlet/unit_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "host/fake_host.h"
#include "quadlet/logged.h"

namespace marvik::quadlet {
namespace {

using host::FakeHost;

const std::string kUsers = "/etc/containers/systemd/users";
// These constants are built from one another, and within a file they are initialized from top to
// bottom. Moving one above a constant it uses would read a string that has not been constructed
// yet.
const std::string kRoot = kUsers + "/" + std::to_string(::getuid());
const std::string kShop = kRoot + "/shop";
// This unit lies directly under the quadlet root, while the pod unit below lies in the folder
// shop. The rows that remove or leave out that folder depend on the difference.
const PlannedUnit kWebUnit{.name = "web",
                           .path = kRoot + "/web.container",
                           .text = "[Container]\nImage=img:2\n",
                           .service = "web.service"};
const PlannedUnit kPodUnit{.name = "shop",
                           .path = kShop + "/shop.pod",
                           .text = "[Pod]\nPodName=shop\n",
                           .service = "shop-pod.service"};

// The quadlet root and the pod folder shop with one unit in it.
void Folders(FakeHost& fake) {
  // The assignment replaces the host's whole set of folders, so a setup that calls this must make
  // its own changes afterwards.
  fake.folders = {kUsers, kRoot, kShop};
  fake.files[kShop + "/db.container"] = "[Container]\n";
}

std::string Outcome(const base::Status& status) { return status ? "ok" : status.error(); }
// The error is returned first because a failed answer holds no bool to read.
std::string Outcome(const base::Expected<bool>& answer) {
  if (!answer) return answer.error();
  return *answer ? "true" : "false";
}

using Case = testing_support::StepCase;

TEST(UnitFiles, EachStepChangesAnswersAndLogs) {
  const Case cases[] = {
      {.what = "the quadlet root is made when it is missing",
       .setup = [](FakeHost& fake) { fake.folders = {kUsers}; },
       .step = [](FakeHost& h,
                  const log::Logger& l) { return Outcome(EnsureUserSystemdFolderExists(h, l)); },
       .outcome = "ok",
       .actions = {"mkdir -p " + kRoot},
       .log = {"[DEBUG]: Created folder " + kRoot}},
      {.what = "an existing quadlet root is left as it is",
       .setup = Folders,
       .step = [](FakeHost& h,
                  const log::Logger& l) { return Outcome(EnsureUserSystemdFolderExists(h, l)); },
       .outcome = "ok",
       .log = {"[DEBUG]: Folder " + kRoot + " already exists"}},
      {.what = "a quadlet root that cannot be made",
       .setup = [](FakeHost& fake) { fake.failures["mkdir -p " + kRoot] = "permission denied"; },
       .step = [](FakeHost& h,
                  const log::Logger& l) { return Outcome(EnsureUserSystemdFolderExists(h, l)); },
       .outcome = "Failed to create folder " + kRoot + ": permission denied",
       .actions = {"mkdir -p " + kRoot}},
      {.what = "a volume's host folder that is missing is only told",
       .setup = Folders,
       .step =
           [](FakeHost& h, const log::Logger& l) {
             // The argument is a whole volume entry. Only the part before the first colon is
             // looked up, as the logged /srv/data shows.
             checkIfFolderExists(h, "/srv/data:/data:Z", l);
             return std::string("ok");
           },
       .outcome = "ok",
       .log = {"[INFO]: Folder /srv/data does not exist"}},
      {.what = "a unit folder named with its slash exists",
       .setup = Folders,
       .step =
           [](FakeHost& h, const log::Logger& l) {
             // The folder comes with a slash at its end, while the host lists it without one. The
             // lookup has to find it all the same, and the log line keeps the slash.
             checkIfFolderExists(h, UnitFolder("shop"), l);
             return std::string("ok");
           },
       .outcome = "ok",
       .log = {"[DEBUG]: Folder " + kShop + "/ exists"}},
      {.what = "a unit file that is there",
       .setup = Folders,
       .step =
           [](FakeHost& h, const log::Logger& l) {
             // The file lies in the pod folder. The next row asks for the same file name under the
             // root and gets false, so the check goes by the full path and does not search the
             // folders.
             return Outcome(CheckIfFileExists(h, kShop + "/db.container", l));
           },
       .outcome = "true",
       .log = {"[DEBUG]: Quadlet File " + kShop + "/db.container already exists"}},
      {.what = "a unit file that is not",
       .setup = Folders,
       .step =
           [](FakeHost& h, const log::Logger& l) {
             return Outcome(CheckIfFileExists(h, kRoot + "/db.container", l));
           },
       .outcome = "false",
       .log = {"[DEBUG]: Quadlet File " + kRoot + "/db.container does not exist"}},
      {.what = "a pod folder that is there, one that is not",
       .setup = Folders,
       .step =
           [](FakeHost& h, const log::Logger& l) {
             // Both calls write to the log, so the first gets a statement of its own. Within one
             // expression with + their order would be open, and the two expected log lines could
             // change places.
             const std::string user =
                 Outcome(CheckIfQuadletPodFolderExists(h, UserPodFolder("shop"), l));
             return user + " " +
                    Outcome(CheckIfQuadletPodFolderExists(h, AllUsersPodFolder("shop"), l));
           },
       .outcome = "true false",
       .log = {"[DEBUG]: Pod folder " + kShop + " exists",
               "[DEBUG]: Pod folder " + kUsers + "/shop does not exist"}},
      {.what = "a pod folder goes with its units, then the manager reloads",
       .setup = Folders,
       .step =
           [](FakeHost& h, const log::Logger& l) {
             const base::Status status = deleteQuadletPodFolder(h, UserPodFolder("shop"), l);
             // Folders puts a single file on the host, the one inside the pod folder, so an empty
             // map shows that the units went with the folder.
             return Outcome(status) + (h.files.empty() ? ", no files left" : ", files left");
           },
       .outcome = "ok, no files left",
       .actions = {"remove -r " + kShop, "systemctl --user daemon-reload"},
       .log = {"[DEBUG]: Pod Folder " + kShop + " removed successfully",
               "[DEBUG]: Reloaded systemd daemon", "[DEBUG]: Successfully deleted pod shop"}},
      {.what = "a pod folder that cannot be removed: no reload",
       .setup =
           [](FakeHost& fake) {
             Folders(fake);
             // The removal is recorded as an action even though it fails. No daemon-reload follows
             // it and nothing is logged; the error alone carries the reason.
             fake.failures["remove -r " + kShop] = "device or resource busy";
           },
       .step =
           [](FakeHost& h, const log::Logger& l) {
             return Outcome(deleteQuadletPodFolder(h, UserPodFolder("shop"), l));
           },
       .outcome = "Error removing folder " + kShop + ": device or resource busy",
       .actions = {"remove -r " + kShop}},
      {.what = "a container unit is written whole",
       .setup = Folders,
       .step =
           [](FakeHost& h, const log::Logger& l) {
             // Writing comes first and reading back second, in separate statements, so that the
             // text shown is what the step left on the host.
             const std::string outcome = Outcome(WriteContainerUnit(h, kWebUnit, l));
             return outcome + ", " + h.files[kWebUnit.path];
           },
       .outcome = "ok, [Container]\nImage=img:2\n",
       .actions = {"write " + kWebUnit.path},
       .log = {"[DEBUG]: Quadlet Container file created at " + kWebUnit.path}},
      {.what = "a container unit that cannot be written",
       .setup =
           [](FakeHost& fake) {
             Folders(fake);
             // The key is the action's text, "write " and the full path. After the failure the log
             // must not claim that the file was created, so the row expects no lines.
             fake.failures["write " + kWebUnit.path] = "no space left on device";
           },
       .step = [](FakeHost& h,
                  const log::Logger& l) { return Outcome(WriteContainerUnit(h, kWebUnit, l)); },
       .outcome = "Failed to write Quadlet container file: no space left on device",
       .actions = {"write " + kWebUnit.path}},
      {.what = "a pod unit goes into its folder under the quadlet root",
       .setup = Folders,
       .step =
           [](FakeHost& h, const log::Logger& l) {
             // The three log lines show the order inside the step: the quadlet root is ensured,
             // the pod's folder is looked up, then the file is written.
             const std::string outcome = Outcome(CreatePodQuadlet(h, kPodUnit, l));
             return outcome + ", " + h.files[kPodUnit.path];
           },
       .outcome = "ok, [Pod]\nPodName=shop\n",
       .actions = {"write " + kPodUnit.path},
       .log = {"[DEBUG]: Folder " + kRoot + " already exists",
               "[DEBUG]: Folder " + kShop + "/ exists",
               "[INFO]: Quadlet pod file created at " + kPodUnit.path}},
      {.what = "a pod unit whose folder is missing",
       .setup =
           [](FakeHost& fake) {
             // The folder shop is left out on purpose. The step only logs that it is missing and
             // tries the write anyway, so the error comes from the host's open, and no mkdir is
             // among the actions.
             fake.folders = {kUsers, kRoot};
           },
       .step = [](FakeHost& h,
                  const log::Logger& l) { return Outcome(CreatePodQuadlet(h, kPodUnit, l)); },
       .outcome = "Failed to write Quadlet pod file: open " + kPodUnit.path +
                  ": no such file or directory",
       .actions = {"write " + kPodUnit.path},
       .log = {"[DEBUG]: Folder " + kRoot + " already exists",
               "[INFO]: Folder " + kShop + "/ does not exist"}},
  };
  // Host and log are made anew for each row, so the rows do not depend on their order. The step
  // runs inside the first check, and the two after it read the actions and lines that it left.
  for (const Case& c : cases) {
    FakeHost fake;
    c.setup(fake);
    const testing_support::Logged logged;
    EXPECT_EQ(c.step(fake, logged.logger()), c.outcome) << c.what;
    EXPECT_EQ(fake.actions(), c.actions) << c.what;
    EXPECT_EQ(logged.Lines(), c.log) << c.what;
  }
}

TEST(UnitFiles, CompareUnitTellsANewAChangedAndAnUnchangedFile) {
  struct Row {
    const char* what;
    std::optional<std::string> onDisk;  // nullopt: no file
    // Left as {} for the row without a file, which expects exists and unchanged to be false and
    // the text to be empty.
    UnitOnDisk expected;
  };
  // When the texts differ, the answer carries the one on disk: the planned unit says img:2, and
  // the row with img:1 expects img:1 back.
  const Row rows[] = {
      {.what = "no file", .onDisk = std::nullopt, .expected = {}},
      {.what = "another text",
       .onDisk = "[Container]\nImage=img:1\n",
       .expected = {.exists = true, .text = "[Container]\nImage=img:1\n"}},
      {.what = "the same text",
       .onDisk = kWebUnit.text,
       .expected = {.exists = true, .unchanged = true, .text = kWebUnit.text}},
  };
  for (const Row& row : rows) {
    FakeHost fake;
    Folders(fake);
    // Without a value no entry is made at all, which differs from a file with empty text.
    if (row.onDisk) fake.files[kWebUnit.path] = *row.onDisk;
    const base::Expected<UnitOnDisk> disk = CompareUnit(fake, kWebUnit);
    // A failed answer must end the test here, as the checks below dereference it.
    ASSERT_TRUE(disk) << row.what << ": " << disk.error();
    EXPECT_EQ(disk->exists, row.expected.exists) << row.what;
    EXPECT_EQ(disk->unchanged, row.expected.unchanged) << row.what;
    EXPECT_EQ(disk->text, row.expected.text) << row.what;
    // Comparing only reads: whatever the outcome, the host must have recorded no change.
    EXPECT_TRUE(fake.actions().empty()) << row.what;
  }
}

}  // namespace
}  // namespace marvik::quadlet
