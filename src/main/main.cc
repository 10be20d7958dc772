// Entry point: the command tree, the global options and the dispatch to the
// command handlers.
#include <CLI/CLI.hpp>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "main/commands.h"
#include "utils/errors.h"
#include "utils/log.h"

namespace {

constexpr const char* kRootDescription =
    "Ein Tool zur Konvertierung deklarativer YAML-Konfigurationsdateien für Pods und Container "
    "in systemd-Quadlet-Services sowie zum Starten regulärer systemd-Unit-Services";

constexpr const char* kGlobalOptionsHelp =
    "  --log-level TEXT            Log level (info, debug, or error)\n"
    "  --logfile TEXT              Path to log file\n"
    "  --withoutSystemd            Specify if systemd servers should be created/deleted";

// Wrong positional count of a command that takes exactly one argument.
class ArgCountError : public CLI::ParseError {
 public:
  ArgCountError(size_t want, size_t got)
      : CLI::ParseError(
            "ArgCountError",
            "accepts " + std::to_string(want) + " arg(s), received " + std::to_string(got),
            CLI::ExitCodes::ArgumentMismatch) {}
};

CLI::App* AddCommand(CLI::App& parent, const std::string& name, const std::string& description,
                     const std::string& example, std::vector<std::string>& positionals) {
  CLI::App* cmd = parent.add_subcommand(name, description);
  // The parser lists only a command's own options; the global ones apply too.
  std::string footer = "Global options:\n" + std::string(kGlobalOptionsHelp);
  if (!example.empty()) footer = "Example:\n  " + example + "\n\n" + footer;
  cmd->footer(footer);
  // Positional words: ignored by most commands, counted by the two deletes.
  cmd->add_option("args", positionals)->group("");
  return cmd;
}

// Help of cmd with its whole command path in the usage line.
std::string HelpOf(const CLI::App* cmd) {
  std::string path;
  for (const CLI::App* up = cmd->get_parent(); up != nullptr; up = up->get_parent()) {
    path = path.empty() ? up->get_name() : up->get_name() + " " + path;
  }
  return cmd->help(path);
}

// The innermost command that the parser reached.
const CLI::App* DeepestCommand(const CLI::App& app) {
  const CLI::App* current = &app;
  for (;;) {
    const auto parsed = current->get_subcommands();
    if (parsed.empty()) return current;
    current = parsed.front();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe must not kill us while we feed a child's standard input.
  (void)std::signal(SIGPIPE, SIG_IGN);

  marvik::GlobalOptions global;
  marvik::CreateOptions create;
  bool verify = false;

  CLI::App app(kRootDescription, "marvik");
  app.fallthrough();
  // Like other command lines: an option given twice takes its last value.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.set_help_flag("-h,--help", "help for this command");
  app.add_option("--log-level", global.logLevel, "Log level (info, debug, or error)")
      ->trigger_on_parse();
  app.add_option("--logfile", global.logFile, "Path to log file")->trigger_on_parse();
  app.add_flag("--withoutSystemd", global.withoutSystemd,
               "Specify if systemd servers should be created/deleted");

  std::vector<std::string> createArgs, deleteArgs, installArgs, versionArgs, updateArgs,
      containerArgs, podArgs, configsArgs, helpArgs;
  auto* createCmd =
      AddCommand(app, "create", "Create containers or pods based on configuration", "", createArgs);
  createCmd->add_option("--config", create.config, "Path to config file (e.g., config.yaml)");
  createCmd->add_option("--ignore", create.ignore, "Ignore services (e.g. 'service1,service2')");
  createCmd->add_option("--update", create.update, "Update services (e.g. 'service1,service2')");
  auto* deleteCmd = AddCommand(app, "delete", "Delete containers or pods", "", deleteArgs);
  auto* installCmd =
      AddCommand(app, "install", "Install podman on a linux system", "marvik install", installArgs);
  installCmd->add_flag("--verify", verify, "Verify Podman Installation");
  auto* versionCmd = AddCommand(app, "version", "Show marvik version", "", versionArgs);
  auto* updateCmd =
      AddCommand(app, "update", "Update marvik to the latest version", "", updateArgs);
  auto* containerCmd =
      AddCommand(*deleteCmd, "container", "Delete one or more containers by name",
                 "marvik delete container containerA,containerB,containerC", containerArgs);
  auto* podCmd =
      AddCommand(*deleteCmd, "pod", "Delete a pod by name", "marvik delete pod mypodname", podArgs);
  auto* configsCmd = AddCommand(app, "configs", "Returns the paths to the config files",
                                "marvik configs", configsArgs);
  auto* helpCmd = AddCommand(app, "help", "Help about any command", "", helpArgs);
  // One command per run: a later command word is a positional argument, so
  // "delete create" or "help create" never runs create.
  app.require_subcommand(0, 1);
  deleteCmd->require_subcommand(0, 1);

  const CLI::App* failed = &app;
  try {
    try {
      app.parse(argc, argv);
      for (auto* cmd : {containerCmd, podCmd}) {
        std::vector<std::string>& args = cmd == containerCmd ? containerArgs : podArgs;
        if (cmd->parsed() && args.size() != 1) throw ArgCountError(1, args.size());
      }
    } catch (const CLI::ParseError&) {
      failed = DeepestCommand(app);
      throw;
    }

    if (createCmd->parsed()) {
      marvik::RunCreate(global, create);
    } else if (containerCmd->parsed()) {
      marvik::RunDeleteContainer(global, containerArgs.front());
    } else if (podCmd->parsed()) {
      marvik::RunDeletePod(global, podArgs.front());
    } else if (deleteCmd->parsed()) {
      std::cout << HelpOf(deleteCmd);
    } else if (installCmd->parsed()) {
      marvik::RunInstall(global, verify);
    } else if (versionCmd->parsed()) {
      marvik::RunVersion();
    } else if (updateCmd->parsed()) {
      marvik::RunUpdate(global);
    } else if (configsCmd->parsed()) {
      marvik::RunConfigs(global);
    } else if (helpCmd->parsed()) {
      const CLI::App* target = &app;
      if (!helpArgs.empty()) {
        for (auto* sub : app.get_subcommands({})) {
          if (sub->get_name() == helpArgs.front()) target = sub;
        }
      }
      std::cout << HelpOf(target);
    } else {
      std::cout << HelpOf(&app);
    }
  } catch (const CLI::CallForHelp&) {
    std::cout << HelpOf(DeepestCommand(app));
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << "Error: " << e.what() << "\n" << HelpOf(failed);
    utils::LogMessage("error", e.what(), global.logLevel, global.logFile);
    return 1;
  } catch (const utils::ExitRequest& request) {
    return request.status;
  }
  return 0;
}
