#include "podman/containers.h"

#include <optional>
#include <string_view>
#include <utility>

#include "base/process.h"
#include "base/text.h"
#include "base/words.h"
#include "config/container_keys.h"
#include "config/health.h"

namespace marvik::podman {

base::Status RemoveContainer(host::Host& host, const std::string& name) {
  base::RunResult rm = host.Podman({"rm", "-f", name});
  if (rm.ok()) return {};
  return base::Error{"failed to delete container: " + rm.output};
}

namespace {

void HealthArguments(const config::HealthCheck& check, std::vector<std::string>& args) {
  args.push_back("--health-cmd=" + check.ExecForm());
  const std::pair<const char*, const std::string*> values[] = {
      {"--health-interval=", &check.interval},
      {"--health-timeout=", &check.timeout},
      {"--health-start-period=", &check.startPeriod},
      {"--health-retries=", &check.retries}};
  for (const auto& [option, value] : values) {
    if (!value->empty()) args.push_back(option + *value);
  }
}

}  // namespace

base::Expected<std::vector<std::string>> RunArguments(const config::ContainerDefinition& c,
                                                      const std::string& pod) {
  auto error = [&](const std::string& key, const std::string& problem) {
    return base::Error{"Container " + c.name + ": the value of " + key + " " + problem};
  };
  base::Words service = base::SplitWords(c.serviceArgs);
  if (!service.ok()) return error("serviceArgs", service.error);
  base::Words podman = base::SplitWords(c.podmanArgs);
  if (!podman.ok()) return error("podmanArgs", podman.error);
  // A program argument ends at a NUL byte.
  auto hasNul = [](std::string_view value) { return value.find('\0') != std::string_view::npos; };
  if (std::optional<std::string> key = config::FirstText(c, hasNul)) {
    return error(*key, "contains a NUL byte");
  }

  for (const auto& entry : c.env) {
    if (std::string problem = config::EnvNameProblem(entry.first); !problem.empty()) {
      return error("env", problem);
    }
  }
  base::Expected<std::optional<config::HealthCheck>> health = config::ReadHealth(c.health);
  if (!health) return base::Error{"Container " + c.name + ": " + health.error()};

  std::vector<std::string> args{"run", "--name=" + c.name, "-e=CONTAINER_NAME=" + c.name,
                                "--label=CONTAINER_NAME='" + c.name + "'"};
  if (c.replace) args.push_back("--replace");
  for (const auto& cap : c.capAdd) args.push_back("--cap-add=" + cap);
  for (const auto& volume : c.volumes) args.push_back("-v=" + volume);
  // Values pass unchanged, as in the unit file: 0080 stays 0080.
  for (const auto& [key, value] : c.env) {
    args.push_back("-e=" + key + "=" + value);
    args.push_back("--label=" + key + "=" + value);
  }
  args.push_back("--label=RUNNING_IN_SYSTEMD=false");
  args.push_back("--tz=Europe/Berlin");
  for (const auto& secret : c.secrets) args.push_back("--secret=" + secret);
  for (const auto& port : c.ports) args.push_back("-p=" + port);
  if (!pod.empty()) args.push_back("--pod=" + pod);
  if (*health) HealthArguments(**health, args);
  for (auto& word : podman.words) args.push_back(std::move(word));
  args.push_back("--restart=always");
  args.push_back("-d");
  args.push_back(c.image);
  for (auto& word : service.words) args.push_back(std::move(word));
  return args;
}

base::Status RunContainer(host::Host& host, const config::ContainerDefinition& c,
                          const std::vector<std::string>& args, const log::Logger& logger) {
  logger.Debug(base::RenderCommand("podman", args));
  base::RunResult run = host.Podman(args);
  if (!run.ok())
    return base::Error{"Error creating container: " + run.error + "\nOutput:\n" + run.output};
  logger.Info("Container " + c.name + " created successfully");
  return {};
}

}  // namespace marvik::podman
