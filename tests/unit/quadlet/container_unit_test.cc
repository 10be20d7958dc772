#include "quadlet/container_unit.h"

#include <gtest/gtest.h>

#include <functional>

#include "config/fixtures.h"

namespace marvik::quadlet {
namespace {

using config::fixtures::RichContainer;

// The unit's text; a refusal fails the test.
std::string Unit(const config::ContainerDefinition& c, const std::string& pod) {
  base::Expected<std::string> unit = ContainerUnitText(c, pod);
  EXPECT_TRUE(unit) << unit.error();
  return unit ? *unit : "";
}

TEST(ContainerUnitText, StandaloneContainerWithEveryRow) {
  EXPECT_EQ(Unit(RichContainer(), ""),
            "[Container]\n"
            "ContainerName=web\n"
            "Environment=CONTAINER_NAME='web'\n"
            "Image=registry.example.com/web:1\n"
            "Timezone=Europe/Berlin\n"
            "AutoUpdate=registry\n"
            "PublishPort=8080:80\n"
            "PublishPort=443:443\n"
            "Exec=httpd -f -p 8080\n"
            "UserNS=keep-id\n"
            "Network=host\n"
            "AddCapability=NET_ADMIN\n"
            "Volume=/srv/app:/data:Z\n"
            "Environment=DB_HOST='x'\n"
            "Label=DB_HOST='x'\n"
            "Environment=PORT='0080'\n"
            "Label=PORT='0080'\n"
            "Label=RUNNING_IN_SYSTEMD=true\n"
            "Secret=s1\n"
            "Secret=s2\n"
            "\n"
            "[Install]\n"
            "WantedBy=default.target\n");
}

TEST(ContainerUnitText, PodMemberHasPodLineAndNoPorts) {
  config::ContainerDefinition c;
  c.name = "db";
  c.image = "img";
  c.ports = {"5432:5432"};
  EXPECT_EQ(Unit(c, "mypod"),
            "[Container]\nContainerName=db\nEnvironment=CONTAINER_NAME='db'\nImage=img\n"
            "Timezone=Europe/Berlin\nPod=mypod.pod\nLabel=RUNNING_IN_SYSTEMD=true\n\n"
            "[Install]\nWantedBy=default.target\n");
}

TEST(ContainerUnitText, AHealthCheckGetsItsLinesAndAStartThatWaitsForIt) {
  config::ContainerDefinition c;
  c.name = "web";
  c.image = "img";
  c.health = {{"cmd", "curl -f http://localhost/100%"},
              {"interval", "2s"},
              {"startPeriod", "10s"},
              {"retries", "3"}};
  const std::string lines =
      "[Container]\nContainerName=web\nEnvironment=CONTAINER_NAME='web'\nImage=img\n"
      "Timezone=Europe/Berlin\nLabel=RUNNING_IN_SYSTEMD=true\n"
      "HealthCmd=[\"curl\",\"-f\",\"http://localhost/100%%\"]\n"
      "HealthInterval=2s\nHealthStartPeriod=10s\nHealthRetries=3\n";
  const std::string rest =
      "\n[Service]\nTimeoutStartSec=46\n\n[Install]\nWantedBy=default.target\n";
  EXPECT_EQ(Unit(c, ""), lines + rest);
  base::Expected<std::string> notified = ContainerUnitText(c, "", true);
  ASSERT_TRUE(notified) << notified.error();
  EXPECT_EQ(*notified, lines + "Notify=healthy\n" + rest);

  c.health = {{"cmd", "true"}, {"timeout", "5"}};
  base::Expected<std::string> refused = ContainerUnitText(c, "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Container web: the value of health.timeout is not a duration as podman writes one "
            "(30s, 1m, 1m30s, 500ms): \"5\"");
}

TEST(ContainerUnitText, AValueNoLineCanCarryIsRefusedNamingTheContainerAndItsKey) {
  using Change = std::function<void(config::ContainerDefinition&, std::string&)>;
  const std::string cannotHold = ", which a unit file line cannot hold";
  const std::string quadletUnit =
      ", which the Quadlet generator takes for the name of a Quadlet unit";
  // change of RichContainer() and its pod "" | refusal after "Container web: the value of "
  const std::pair<Change, std::string> cases[] = {
      {[](auto& c, auto&) { c.image = "img\n"; }, "image contains a line break" + cannotHold},
      {[](auto& c, auto&) { c.image = ""; }, ""},  // an empty image is no fault of the unit
      {[](auto&, auto& pod) { pod = "50%"; },
       "pod contains characters that a unit file name cannot hold"},
      {[](auto& c, auto&) { c.serviceArgs = "sleep 'x"; }, "serviceArgs has an unbalanced quote"},
      {[](auto& c, auto&) { c.serviceArgs = "sleep ''"; },
       "serviceArgs contains an empty word" + cannotHold},
      {[](auto& c, auto&) { c.podmanArgs = "--network=\" a\""; },
       "podmanArgs starts or ends with white space or ends with a backslash" + cannotHold},
      {[](auto& c, auto&) { c.podmanArgs = "--label 'x"; }, "podmanArgs has an unbalanced quote"},
      {[](auto& c, auto&) {
         c.env = {{"a\rb", "x"}};
       },
       "env contains a line break" + cannotHold},
      {[](auto& c, auto&) {
         c.env = {{"db", "x"}, {"mode", "1\n2"}};
       },
       "env.mode contains a line break" + cannotHold},
      {[](auto& c, auto&) {
         c.secrets = {"s1", ""};
       },
       "secrets is empty" + cannotHold},
      {[](auto& c, auto&) { c.volumes = {" /a:/b"}; },
       "volumes starts or ends with white space or ends with a backslash" + cannotHold},
      // Names the generator takes for its own units, which it then looks for.
      {[](auto& c, auto&) { c.image = "web.image"; },
       "image \"web.image\" ends in \".image\"" + quadletUnit},
      {[](auto& c, auto&) { c.image = "x.build"; },
       "image \"x.build\" ends in \".build\"" + quadletUnit},
      {[](auto& c, auto&) { c.image = "team/x.image:1"; }, ""},
      {[](auto& c, auto&) { c.volumes = {"data.volume:/d"}; },
       "volumes \"data.volume:/d\" ends in \".volume\"" + quadletUnit},
      {[](auto& c, auto&) {
         c.volumes = {"/srv/data.volume:/d", "data.volume"};
       },
       ""},
      {[](auto& c, auto&) { c.podmanArgs = "--network=net.network:ip=10.0.0.2"; },
       "podmanArgs \"--network=net.network:ip=10.0.0.2\" ends in \".network\"" + quadletUnit},
      {[](auto& c, auto&) { c.podmanArgs = "--network=db.container"; },
       "podmanArgs \"--network=db.container\" ends in \".container\"" + quadletUnit},
      {[](auto& c, auto&) { c.podmanArgs = "--network=container:db --network=x.network"; }, ""},
      {[](auto& c, auto&) { c.capAdd = {std::string("NET\0ADMIN", 9)}; },
       "cap_add contains a NUL byte" + cannotHold},
      {[](auto& c, auto&) {
         c.ports = {"80:80", ""};
       },
       "ports is empty" + cannotHold},
      // A pod's member writes no ports, yet no port may break a line.
      {[](auto& c, auto& pod) {
         c.ports = {""};
         pod = "mypod";
       },
       ""},
      {[](auto& c, auto& pod) {
         c.ports = {"1:1\n"};
         pod = "mypod";
       },
       "ports contains a line break" + cannotHold},
      // Of two faults the one of the earlier key, though its line comes later.
      {[](auto& c, auto&) {
         c.ports = {""};
         c.serviceArgs = "'";
       },
       "serviceArgs has an unbalanced quote"},
      {[](auto& c, auto&) {
         c.capAdd = {""};
         c.volumes = {""};
         c.secrets = {""};
       },
       "secrets is empty" + cannotHold},
      {[](auto& c, auto& pod) {
         c.image = "\n";
         pod = "%";
       },
       "pod contains characters that a unit file name cannot hold"},
  };
  for (const auto& [change, refusal] : cases) {
    config::ContainerDefinition c = RichContainer();
    std::string pod;
    change(c, pod);
    base::Expected<std::string> unit = ContainerUnitText(c, pod);
    // The check alone, with the large values held apart, finds the same.
    config::ContainerDefinition apart = c;
    apart.image = apart.serviceArgs = apart.podmanArgs = "";
    apart.env.clear();
    const base::Status problem = ContainerUnitProblem(apart, config::TextsOf(c), pod);
    EXPECT_EQ(problem ? "" : problem.error(), unit ? "" : unit.error());
    if (refusal.empty()) {
      EXPECT_TRUE(unit) << unit.error();
    } else {
      ASSERT_FALSE(unit) << refusal;
      EXPECT_EQ(unit.error(), "Container web: the value of " + refusal);
    }
  }
}

TEST(ContainerUnitText, ANameThatIsNoPathComponentIsRefusedFirst) {
  config::ContainerDefinition c = RichContainer();
  c.name = "../web";
  c.image = "\n";
  EXPECT_EQ(ContainerUnitText(c, "").error(),
            "Invalid container name \"../web\": " + config::fixtures::kNameRule);
}

TEST(ExtractArgumentValue, JoinedFormOnlyFirstWins) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"--network=host", "--network", "host"},
      {"--network host", "--network", ""},
      {"--network=", "--network", ""},
      {"--network=a --network=b", "--network", "a"},
      {"--networks=x --network=y", "--network", "y"},
      {"--opt=a=b", "--opt", "a=b"},
      // Words as the generator reads Exec=: quotes group and are removed.
      {"--userns='keep-id'", "--userns", "keep-id"},
      {"--label 'a=b c' --network=\"my net\"", "--network", "my net"},
      {"--network='unbalanced", "--network", ""},
      {"", "--userns", ""},
  };
  for (const auto& [args, flag, want] : cases) {
    EXPECT_EQ(extractArgumentValue(args, flag), want) << args;
  }
}

TEST(UncarriedWords, EveryWordButTheFirstJoinedUsernsAndNetwork) {
  using Counted = std::vector<std::pair<std::string, size_t>>;
  const std::pair<const char*, Counted> cases[] = {
      {"--userns=keep-id --network=host", {}},
      {"--memory=1g --userns=keep-id  --network=host --network=other",
       {{"--memory=1g", 1}, {"--network=other", 1}}},
      {"--network host", {{"--network", 1}, {"host", 1}}},
      {"--network= --network=x", {{"--network=", 1}, {"--network=x", 1}}},
      // Each word once, where it first stands, with its count.
      {"-v x -v y x --network=a --network=a", {{"-v", 2}, {"x", 2}, {"y", 1}, {"--network=a", 1}}},
      {"'a b", {}},
      {"", {}},
  };
  for (const auto& [args, want] : cases) {
    EXPECT_EQ(UncarriedWords(args), want) << args;
  }
}

}  // namespace
}  // namespace marvik::quadlet
