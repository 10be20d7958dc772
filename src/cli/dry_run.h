// create --dry-run: what a run would do, told on standard output with nothing
// written, removed, pulled, started or asked for.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/create_container.h"
#include "config/definitions.h"
#include "log/logger.h"

namespace marvik::cli {

class DryRun {
 public:
  explicit DryRun(const CreateOptions& options) : options_(options) {}

  void InitCommand(const std::string& command) const;

  // The pod, the containers and the services: only read-only checks run, and
  // one that fails ends the run as it would end a real one.
  // podUnit: the pod's unit, in systemd mode.
  void Plan(const config::PodDefinition& pod, const std::optional<PlannedUnit>& podUnit,
            const std::vector<config::ContainerDefinition>& containers,
            const log::Logger& logger) const;

 private:
  void Pod(const config::PodDefinition& pod, const std::optional<PlannedUnit>& unit,
           const log::Logger& logger) const;
  // False when the container's unit would be left as it is.
  bool Container(const config::ContainerDefinition& container, const std::string& pod,
                 const log::Logger& logger) const;
  void Services(const std::string& pod, const std::vector<std::string>& units) const;

  const CreateOptions& options_;
};

}  // namespace marvik::cli
