#include "podman/containers.h"

#include "base/process.h"
#include "base/text.h"

namespace marvik::podman {

bool ContainerExists(const std::string& name) {
  return base::Run("podman", {"container", "exists", name}).ok();
}

base::Status RemoveContainer(const std::string& name) {
  base::RunResult rm = base::RunCaptured("podman", {"rm", "-f", name});
  if (rm.ok()) return {};
  return base::Error{"failed to delete container: " + rm.output};
}

std::vector<std::string> RunArguments(const config::ContainerDefinition& c,
                                      const std::string& pod) {
  std::vector<std::string> args{"run", "--name=" + c.name, "-e=CONTAINER_NAME=" + c.name,
                                "--label=CONTAINER_NAME='" + c.name + "'"};
  if (c.replace == "true") args.push_back("--replace");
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
  for (auto& word : base::SplitFields(c.podmanArgs)) args.push_back(std::move(word));
  args.push_back("--restart=always");
  args.push_back("-d");
  args.push_back(c.image);
  for (auto& word : base::SplitFields(c.serviceArgs)) args.push_back(std::move(word));
  return args;
}

void RunContainer(const config::ContainerDefinition& c, const std::string& pod,
                  const log::Logger& logger) {
  const std::vector<std::string> args = RunArguments(c, pod);
  logger.Debug(base::RenderCommand("podman", args));
  base::RunResult run = base::RunCaptured("podman", args);
  if (!run.ok()) logger.Fail("Error creating container: " + run.error + "\nOutput:\n" + run.output);
  logger.Info("Container " + c.name + " created successfully");
}

}  // namespace marvik::podman
