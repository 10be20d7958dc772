// The command handlers. Each returns when its command ran to the end and
// fails through the logger otherwise.
#pragma once

#include <string>

#include "log/logger.h"

namespace marvik::cli {

struct CreateOptions {
  std::string config;
  std::string ignore;
  std::string update;
  bool withoutSystemd = false;
  // Report what would be done, doing nothing.
  bool dryRun = false;
  // Leave a unit whose text is unchanged and whose service is active alone.
  bool keepUnchanged = false;
};

void RunCreate(const log::Logger& logger, const CreateOptions& options);
void RunDeleteContainer(const log::Logger& logger, const std::string& names, bool withoutSystemd);
void RunDeletePod(const log::Logger& logger, const std::string& pod);
void RunInstall(const log::Logger& logger, bool verify);
void RunUpdate(const log::Logger& logger);
void RunConfigs(const log::Logger& logger);
// Exit status 1 when the document has an error.
void RunValidate(const log::Logger& logger, const std::string& config);
void RunVersion();

}  // namespace marvik::cli
