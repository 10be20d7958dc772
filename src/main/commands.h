// Command handlers; each returns when its command ran to the end and ends the
// process through utils::Exit on failure.
#pragma once

#include <string>

namespace marvik {

struct GlobalOptions {
  std::string logLevel = "info";
  std::string logFile;
  bool withoutSystemd = false;
};

struct CreateOptions {
  std::string config;
  std::string ignore;
  std::string update;
};

void RunCreate(const GlobalOptions& global, const CreateOptions& options);
void RunDeleteContainer(const GlobalOptions& global, const std::string& names);
void RunDeletePod(const GlobalOptions& global, const std::string& pod);
void RunInstall(const GlobalOptions& global, bool verify);
void RunVersion();
void RunUpdate(const GlobalOptions& global);
void RunConfigs(const GlobalOptions& global);

}  // namespace marvik
