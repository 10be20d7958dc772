/*
 * Builds the argument list for creating a pod, checks the free-form args of its definition, and
 * runs the podman commands that create and remove it. CheckPodValues has to pass first, because
 * PodCreateArguments takes the split words without looking at the split's error.
 */
#include "podman/pods.h"

#include "base/process.h"
#include "base/text.h"
#include "base/words.h"

namespace marvik::podman {

std::vector<std::string> PodCreateArguments(const config::PodDefinition& pod) {
  std::vector<std::string> command{"pod", "create", "--name", pod.name, "--replace"};
  for (const auto& port : pod.ports) {
    command.push_back("-p");
    command.push_back(port);
  }
  // The loop's reference keeps the temporary split result alive, so its words can be moved out;
  // args of --share net adds two entries.
  for (auto& word : base::SplitWords(pod.args).words) command.push_back(std::move(word));
  return command;
}

base::Status CheckPodValues(const config::PodDefinition& pod) {
  if (std::string problem = base::SplitWords(pod.args).error; !problem.empty()) {
    return base::Error{"Pod " + pod.name + ": the value of args " + problem};
  }
  return {};
}

base::Status CreatePodWithoutSystemd(host::Host& host, const config::PodDefinition& pod,
                                     const std::vector<std::string>& args,
                                     const log::Logger& logger) {
  logger.Debug("Cmd: " + base::RenderCommand("podman", args));
  base::RunResult create = host.Podman(args);
  if (!create.ok()) {
    // Podman's own error goes to the log; the caller gets only a fixed hint.
    logger.Error(base::CallError("Error creating pod: " + create.error, create));
    return base::Error{"Check if Pod already exists and verify your connection to Podman"};
  }
  logger.Debug("Created Pod: " + pod.name);
  return {};
}

base::Status RemovePod(host::Host& host, const std::string& pod) {
  base::RunResult rm = host.Podman({"pod", "rm", "-f", pod});
  if (!rm.ok()) return base::Error{rm.output};
  return {};
}

}  // namespace marvik::podman
