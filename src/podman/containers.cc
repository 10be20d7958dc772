#include "podman/containers.h"

#include "base/process.h"
#include "base/text.h"
#include "base/words.h"

namespace marvik::podman {

bool ContainerExists(const std::string& name) {
  return base::Run("podman", {"container", "exists", name}).ok();
}

base::Status RemoveContainer(const std::string& name) {
  base::RunResult rm = base::RunCaptured("podman", {"rm", "-f", name});
  if (rm.ok()) return {};
  return base::Error{"failed to delete container: " + rm.output};
}

base::Status CheckRunValues(const config::ContainerDefinition& c) {
  auto error = [&](const std::string& key, const std::string& problem) {
    return base::Error{"Container " + c.name + ": the value of " + key + " " + problem};
  };
  for (const auto& [key, text] :
       {std::pair{"serviceArgs", &c.serviceArgs}, {"podmanArgs", &c.podmanArgs}}) {
    if (std::string problem = base::SplitWords(*text).error; !problem.empty())
      return error(key, problem);
  }
  // A program argument ends at a NUL byte.
  auto hasNul = [](const std::string& value) { return value.find('\0') != std::string::npos; };
  if (hasNul(c.image)) return error("image", "contains a NUL byte");
  for (const auto& [name, value] : c.env) {
    if (hasNul(name)) return error("env", "contains a NUL byte");
    if (hasNul(value)) return error("env." + name, "contains a NUL byte");
  }
  for (const auto& [key, list] : {std::pair{"secrets", &c.secrets},
                                  {"volumes", &c.volumes},
                                  {"cap_add", &c.capAdd},
                                  {"ports", &c.ports}}) {
    for (const auto& value : *list) {
      if (hasNul(value)) return error(key, "contains a NUL byte");
    }
  }
  return {};
}

std::vector<std::string> RunArguments(const config::ContainerDefinition& c,
                                      const std::string& pod) {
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
  for (auto& word : base::SplitWords(c.podmanArgs).words) args.push_back(std::move(word));
  args.push_back("--restart=always");
  args.push_back("-d");
  args.push_back(c.image);
  for (auto& word : base::SplitWords(c.serviceArgs).words) args.push_back(std::move(word));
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
