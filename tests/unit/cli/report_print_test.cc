// The printers of a run's report: the "Would ..." lines a dry run writes as
// the walk tells each step, and the JSON document at the end.
#include "cli/report_print.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

namespace marvik::cli {
namespace {

using deploy::Report;

const quadlet::PlannedUnit kPodUnit{.name = "shop",
                                    .path = "/q/shop/shop.pod",
                                    .text = "[Pod]\nPodName=shop\n",
                                    .service = "shop-pod.service"};
const quadlet::PlannedUnit kWebUnit{.name = "web",
                                    .path = "/q/shop/web.container",
                                    .text = "[Container]\nImage=img:2\n",
                                    .service = "web.service"};
const quadlet::UnitOnDisk kNoFile{};
const quadlet::UnitOnDisk kOldWeb{.exists = true, .text = "[Container]\nImage=img:1\n"};
const quadlet::UnitOnDisk kSameWeb{
    .exists = true, .unchanged = true, .text = "[Container]\nImage=img:2\n"};

// The steps of a run with a pod in systemd mode, as the walk tells them.
void PodRun(Report& report) {
  report.Step("init");
  report.InitCommand("mkdir -p /srv/shop", true);
  report.Step("secrets");
  report.SecretFromFile("db-pass", false);
  report.SecretFromFile("api-key", true);
  report.Step("pod");
  report.Pod("shop");
  report.UnitWritten(kPodUnit, kNoFile);
  report.Step("container web");
  report.Container("web");
  report.Pulled("img:2");
  report.SecretCreated("web-token");
  report.TakenDown("web.service");
  report.UnitWritten(kWebUnit, kOldWeb);
  report.Step("start");
  report.Reloaded();
  report.Started("shop-pod.service");
  report.Checked("web.service");
}

// PATH holds only a podman of the test's own, so that the command a report
// names has a path the test knows.
class ReportPrintTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    savedPath_ = path == nullptr ? "" : path;
    folder_ = testing::TempDir() + "report_print_" + std::to_string(::getpid());
    ::mkdir(folder_.c_str(), 0755);
    podman_ = folder_ + "/podman";
    std::ofstream(podman_) << "#!/bin/sh\n";
    ::chmod(podman_.c_str(), 0755);
    ::setenv("PATH", folder_.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", savedPath_.c_str(), 1);
    ::unlink(podman_.c_str());
    ::rmdir(folder_.c_str());
  }

  std::string podman_;

 private:
  std::string savedPath_;
  std::string folder_;
};

TEST_F(ReportPrintTest, WouldLinesNameEachStepAsItIsTold) {
  struct Case {
    const char* what;
    std::function<void(Report&)> steps;
    std::string lines;
  };
  const Case cases[] = {
      {.what = "a pod in systemd mode: a new pod unit, a changed container unit",
       .steps = PodRun,
       .lines = "Would run init command: mkdir -p /srv/shop\n"
                "Would create secret db-pass\n"
                "Would replace secret api-key\n"
                "Unit /q/shop/shop.pod: new\n"
                "--- /dev/null\n"
                "+++ /q/shop/shop.pod\n"
                "@@ -0,0 +1,2 @@\n"
                "+[Pod]\n"
                "+PodName=shop\n"
                "Would pull image img:2\n"
                "Would ask for secret web-token\n"
                "Would stop and disable web.service\n"
                "Unit /q/shop/web.container: changed\n"
                "--- /q/shop/web.container\n"
                "+++ /q/shop/web.container\n"
                "@@ -1,2 +1,2 @@\n"
                " [Container]\n"
                "-Image=img:1\n"
                "+Image=img:2\n"
                "Would reload the user manager\n"
                "Would start shop-pod.service\n"
                "Would check that web.service is active\n"},
      {.what = "--update keeps the pod; --keep-unchanged leaves a service running",
       .steps =
           [](Report& report) {
             report.Pod("shop");
             report.PodKept("shop");
             report.Container("web");
             report.UnitWritten(kWebUnit, kSameWeb);
             report.Container("db");
             report.LeftRunning({.name = "db",
                                 .path = "/q/shop/db.container",
                                 .text = "[Container]\n",
                                 .service = "db.service"});
           },
       .lines = "Pod shop exists and is kept (--update)\n"
                "Unit /q/shop/web.container: unchanged\n"
                "db unchanged, would be left running\n"},
      {.what = "direct mode with --rollback, then its undoing",
       .steps =
           [](Report& report) {
             report.Pod("shop");
             report.FolderRemoved("/q/shop");
             report.CommandRun({"pod", "create", "--name=shop"});
             report.Container("web");
             report.KeptAside("web", "web-previous");
             report.ContainerRemoved("web");
             report.CommandRun({"run", "--name=web", "-d", "img:2"});
             report.RolledBack("container", "web", "restored");
             report.RolledBack("pod", "shop", "removed");
           },
       .lines = "Would remove folder /q/shop\n"
                "Would run: " +
                podman_ +
                " pod create --name=shop\n"
                "Would stop container web and keep it as web-previous until the run has "
                "succeeded\n"
                "Would remove container web\n"
                "Would run: " +
                podman_ +
                " run --name=web -d img:2\n"
                "Would roll back container web: restored\n"
                "Would roll back pod shop: removed\n"},
      {.what = "what a dry run does not name prints nothing",
       .steps =
           [](Report& report) {
             report.Step("container web");
             report.Container("web");
             report.UnitRemoved("/q/web.container");
             report.PodRemoved("shop");
             report.StartedTogether();
           },
       .lines = ""},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    WouldLines lines(out);
    Report report(&lines);
    c.steps(report);
    EXPECT_EQ(out.str(), c.lines) << c.what;
  }
}

TEST_F(ReportPrintTest, JsonOfAnOkAndAFailedRun) {
  struct Case {
    const char* what;
    std::function<void(Report&)> steps;
    RunOutcome outcome;
    std::string json;
  };
  const Case cases[] = {
      {.what = "a run with a pod that went well",
       .steps = PodRun,
       .outcome = {.command = "create", .changed = true},
       .json = R"({
  "changed": true,
  "command": "create",
  "containers": [
    {
      "command": null,
      "images_pulled": [
        "img:2"
      ],
      "name": "web",
      "removed": false,
      "secrets_created": [
        "web-token"
      ],
      "service": {
        "actions": [
          "stopped"
        ],
        "name": "web.service",
        "state": "active"
      },
      "unit": {
        "action": "replaced",
        "diff": "--- /q/shop/web.container\n+++ /q/shop/web.container\n@@ -1,2 +1,2 @@\n [Container]\n-Image=img:1\n+Image=img:2\n",
        "path": "/q/shop/web.container"
      }
    }
  ],
  "dry_run": false,
  "format_version": "1.0",
  "images_pulled": [
    "img:2"
  ],
  "init_commands": [
    {
      "command": "mkdir -p /srv/shop",
      "status": "ok"
    }
  ],
  "mode": "systemd",
  "pod": {
    "command": null,
    "kept": false,
    "name": "shop",
    "removed": false,
    "service": {
      "actions": [
        "started"
      ],
      "name": "shop-pod.service",
      "state": null
    },
    "unit": {
      "action": "created",
      "diff": "--- /dev/null\n+++ /q/shop/shop.pod\n@@ -0,0 +1,2 @@\n+[Pod]\n+PodName=shop\n",
      "path": "/q/shop/shop.pod"
    }
  },
  "result": "ok",
  "rolled_back": false,
  "secrets_created": [
    "db-pass",
    "web-token"
  ],
  "secrets_replaced": [
    "api-key"
  ],
  "started_together": false
}
)"},
      {.what = "a direct run that failed at a container and was rolled back",
       .steps =
           [](Report& report) {
             report.Step("init");
             report.InitCommand("false", false);
             report.Step("container web");
             report.Container("web");
             report.CommandRun({"run", "--name=web", "img:2"});
             report.RolledBack("container", "web", "restored");
             report.RolledBack("container", "db", "removed");
           },
       .outcome = {.command = "create",
                   .withoutSystemd = true,
                   .error = "Failed to start container web"},
       .json = R"({
  "changed": false,
  "command": "create",
  "containers": [
    {
      "command": [
        ")" + podman_ +
               R"(",
        "run",
        "--name=web",
        "img:2"
      ],
      "images_pulled": [],
      "name": "web",
      "removed": false,
      "rollback": "restored",
      "secrets_created": [],
      "service": null,
      "unit": null
    },
    {
      "command": null,
      "images_pulled": [],
      "name": "db",
      "removed": false,
      "rollback": "removed",
      "secrets_created": [],
      "service": null,
      "unit": null
    }
  ],
  "dry_run": false,
  "error": {
    "message": "Failed to start container web",
    "step": "container web"
  },
  "format_version": "1.0",
  "images_pulled": [],
  "init_commands": [
    {
      "command": "false",
      "status": "failed"
    }
  ],
  "mode": "direct",
  "pod": null,
  "result": "failed",
  "rolled_back": true,
  "secrets_created": [],
  "secrets_replaced": [],
  "started_together": false
}
)"},
      {.what = "a dry run of a pod deleted, started together: init commands are not run",
       .steps =
           [](Report& report) {
             report.InitCommand("true", true);
             report.Step("pod");
             report.Pod("shop");
             report.UnitRemoved("/q/shop");
             report.PodRemoved("shop");
             report.StartedTogether();
           },
       .outcome = {.command = "delete pod", .dryRun = true},
       .json = R"({
  "changed": false,
  "command": "delete pod",
  "containers": [],
  "dry_run": true,
  "format_version": "1.0",
  "images_pulled": [],
  "init_commands": [
    {
      "command": "true",
      "status": "not run"
    }
  ],
  "mode": "systemd",
  "pod": {
    "command": null,
    "kept": false,
    "name": "shop",
    "removed": true,
    "service": null,
    "unit": {
      "action": "removed",
      "diff": "",
      "path": "/q/shop"
    }
  },
  "result": "ok",
  "rolled_back": false,
  "secrets_created": [],
  "secrets_replaced": [],
  "started_together": true
}
)"},
  };
  for (const Case& c : cases) {
    Report report;
    c.steps(report);
    EXPECT_EQ(ReportJson(report, c.outcome), c.json) << c.what;
  }
}

}  // namespace
}  // namespace marvik::cli
