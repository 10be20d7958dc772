// Entry point: the command table, the global options, parsing and the one
// exit path.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/files.h"
#include "base/signals.h"
#include "cli/commands.h"
#include "deploy/run_lock.h"
#include "log/logger.h"

namespace marvik::cli {
namespace {

constexpr const char* kRootDescription =
    "Ein Tool zur Konvertierung deklarativer YAML-Konfigurationsdateien für Pods und Container "
    "in systemd-Quadlet-Services sowie zum Starten regulärer systemd-Unit-Services";

constexpr const char* kGlobalOptionsHelp =
    "  --log-level TEXT            Log level (info, debug, or error)\n"
    "  --logfile TEXT              Path to log file\n"
    "  --withoutSystemd            Specify if systemd servers should be created/deleted\n"
    "  --output FORMAT             text (default), json (a report on standard output), sarif "
    "(validate)\n"
    "  --lock-timeout SECONDS      Seconds create and delete wait for another run (default 60)";

// Every option's value, filled by the parser.
struct Options {
  GlobalOptions global;
  // The --config of the command that takes one (see Command::config).
  std::string config;
  CreateOptions create;
  unsigned rollbackTo = 0;
  bool verify = false;
  bool version = false;
};

// What a handler gets: the logger, the options, the command's positional
// words and the command tree (for help).
struct Call {
  const log::Logger& logger;
  const Options& options;
  const std::vector<std::string>& words;
  const CLI::App& root;
};

// What a command does with the log file before it runs.
enum class LogFile {
  Untouched,
  Fresh,   // made anew
  Append,  // added to; a link at the path stops the command before any work
};

// The --output formats a command takes: a command that prints no report
// takes any; sarif is validate's alone.
enum class Outputs { Any, TextOrJson };

// The account a command runs under.
enum class Account { Any, NotRoot, Root };

// A row of the command table. After the log file, the duties are done in the
// order of their fields, before the handler runs; no handler repeats them.
struct Command {
  const char* parent = "";  // "" for a command of the root
  const char* name = "";
  const char* arguments = "";  // its positional words in the usage line
  const char* description = "";
  const char* example = "";
  const char* seeAlso = "";  // where to read more
  bool oneWord = false;      // takes exactly one positional word
  LogFile logFile = LogFile::Untouched;
  Outputs outputs = Outputs::TextOrJson;
  Account account = Account::Any;
  // Takes --config (its first option), which must be given.
  bool config = false;
  // Holds the run lock while it runs; the lock names its holder by this text.
  std::string (*lock)(const Call& call) = nullptr;
  void (*options)(CLI::App& command, Options& values) = nullptr;
  void (*run)(const Call& call) = nullptr;
};

// Help of cmd with its whole command path in the usage line.
std::string HelpOf(const CLI::App* cmd) {
  std::string path;
  for (const CLI::App* up = cmd->get_parent(); up != nullptr; up = up->get_parent()) {
    path = path.empty() ? up->get_name() : up->get_name() + " " + path;
  }
  return cmd->help(path);
}

// "help NAME": the help of that command of the root, else of the root.
void RunHelp(const Call& call) {
  const CLI::App* target = &call.root;
  if (!call.words.empty()) {
    for (const CLI::App* sub : call.root.get_subcommands({})) {
      if (sub->get_name() == call.words.front()) target = sub;
    }
  }
  std::cout << HelpOf(target);
}

// In the order the help lists them.
const Command kCommands[] = {
    {.name = "create",
     .description = "Create containers or pods based on configuration",
     .example = "marvik create --config app.yaml",
     .seeAlso = "man 5 marvik-config",
     .logFile = LogFile::Fresh,
     .account = Account::NotRoot,
     .config = true,
     .lock = [](const Call& c) { return "marvik create --config " + c.options.config; },
     .options =
         [](CLI::App& cmd, Options& o) {
           cmd.add_option("--ignore", o.create.ignore,
                          "Ignore services (e.g. 'service1,service2')");
           cmd.add_option("--update", o.create.update,
                          "Update services (e.g. 'service1,service2')");
           cmd.add_flag("--dry-run", o.create.dryRun,
                        "Show what create would do (units, diffs, commands) without doing it");
           cmd.add_flag("--keep-unchanged", o.create.keepUnchanged,
                        "Leave services whose unit is unchanged and active running");
           cmd.add_flag("--start-together", o.create.startTogether,
                        "Start all services at once with one settle window (systemd mode)");
           cmd.add_flag("--rollback", o.create.rollback,
                        "On a failed start or check, put back the previous units or containers");
           cmd.add_flag(
               "--detailed-exitcode", o.create.detailedExitCode,
               "Exit 0 when nothing changed, 2 when something did (or would), 1 on failure");
           cmd.add_option("--name", o.create.name,
                          "The deployment whose revision this run records (default: the "
                          "document's file name without its extension)");
           cmd.add_flag("--prune", o.create.prune,
                        "Once all is started, remove the pod and containers of the last good "
                        "revision that the document dropped");
           cmd.add_option("--history-max", o.create.historyMax,
                          "Revisions of the deployment kept (default 10)")
               ->check(CLI::Range(1u, 1000u));
           cmd.add_option("--wait-timeout", o.create.waitTimeout,
                          "Seconds a container with a health check may take to become healthy "
                          "(default: its start period and retries, plus 30)")
               ->check(CLI::Range(1u, 86400u));
           cmd.add_option(
               "--secrets-file", o.create.secretsFile,
               "Secret values: a YAML mapping that only its owner may read ('-': stdin)");
         },
     .run =
         [](const Call& c) {
           CreateOptions create = c.options.create;
           create.config = c.options.config;
           RunCreate(c.logger, c.options.global, create);
         }},
    {.name = "delete",
     .description = "Delete containers or pods",
     .outputs = Outputs::Any,
     .run = [](const Call& c) { std::cout << HelpOf(c.root.get_subcommand("delete")); }},
    {.name = "install",
     .description = "Install podman on a linux system",
     .example = "marvik install",
     .logFile = LogFile::Fresh,
     .options =
         [](CLI::App& cmd, Options& o) {
           cmd.add_flag("--verify", o.verify, "Verify Podman Installation");
         },
     .run = [](const Call& c) { RunInstall(c.logger, c.options.verify); }},
    {.name = "version",
     .description = "Show marvik version",
     .outputs = Outputs::Any,
     .run = [](const Call&) { RunVersion(); }},
    {.name = "update",
     .description = "Update marvik to the latest version",
     .logFile = LogFile::Append,
     .account = Account::Root,
     .run = [](const Call& c) { RunUpdate(c.logger); }},
    {.parent = "delete",
     .name = "container",
     .arguments = "NAME[,NAME...]",
     .description = "Delete one or more containers by name",
     .example = "marvik delete container containerA,containerB,containerC",
     .oneWord = true,
     .logFile = LogFile::Fresh,
     .lock = [](const Call& c) { return "marvik delete container " + c.words.front(); },
     .run = [](const Call& c) { RunDeleteContainer(c.logger, c.options.global, c.words.front()); }},
    {.parent = "delete",
     .name = "pod",
     .arguments = "NAME",
     .description = "Delete a pod by name",
     .example = "marvik delete pod mypodname",
     .oneWord = true,
     .logFile = LogFile::Fresh,
     .lock = [](const Call& c) { return "marvik delete pod " + c.words.front(); },
     .run = [](const Call& c) { RunDeletePod(c.logger, c.options.global, c.words.front()); }},
    {.name = "configs",
     .description = "Returns the paths to the config files",
     .example = "marvik configs",
     .logFile = LogFile::Fresh,
     .run = [](const Call& c) { RunConfigs(c.options.global); }},
    {.name = "validate",
     .description = "Check a configuration file and report every finding",
     .example = "marvik validate --config app.yaml",
     .seeAlso = "man 5 marvik-config",
     .logFile = LogFile::Fresh,
     .outputs = Outputs::Any,
     .config = true,
     .run = [](const Call& c) { RunValidate(c.options.global, c.options.config); }},
    {.name = "status",
     .description = "Compare the host with a configuration file, changing nothing",
     .example = "marvik status --config app.yaml",
     .seeAlso = "man 1 marvik",
     .logFile = LogFile::Append,
     .account = Account::NotRoot,
     .config = true,
     .options =
         [](CLI::App& cmd, Options& o) {
           cmd.add_option("--name", o.create.name,
                          "The deployment whose revisions tell what it left over (default: the "
                          "document's file name without its extension)");
         },
     .run =
         [](const Call& c) {
           RunStatus(c.logger, c.options.global, c.options.config, c.options.create.name);
         }},
    {.name = "history",
     .description = "List the revisions of a deployment from the account's store",
     .example = "marvik history --config app.yaml",
     .seeAlso = "man 1 marvik",
     .logFile = LogFile::Append,
     .account = Account::NotRoot,
     .options =
         [](CLI::App& cmd, Options& o) {
           cmd.add_option("--config", o.config,
                          "The document whose deployment to list (its file name names it)");
           cmd.add_option("--name", o.create.name, "The deployment's name");
         },
     .run =
         [](const Call& c) {
           RunHistory(c.logger, c.options.global, c.options.config, c.options.create.name);
         }},
    {.name = "rollback",
     .description = "Put a revision of a deployment back, each container on its recorded image",
     .example = "marvik rollback --config app.yaml --to 3",
     .seeAlso = "man 1 marvik",
     .logFile = LogFile::Fresh,
     .outputs = Outputs::TextOrJson,
     .account = Account::NotRoot,
     .lock =
         [](const Call& c) {
           return "marvik rollback " + (c.options.create.name.empty()
                                            ? "--config " + c.options.config
                                            : "--name " + c.options.create.name);
         },
     .options =
         [](CLI::App& cmd, Options& o) {
           cmd.add_option("--config", o.config, "The document whose deployment to roll back");
           cmd.add_option("--name", o.create.name, "The deployment's name");
           cmd.add_option("--to", o.rollbackTo,
                          "The revision to put back (default: the last good one before the newest)")
               ->check(CLI::Range(1u, 4294967295u));
           cmd.add_flag("--dry-run", o.create.dryRun,
                        "Show what the rollback would do without doing it");
           cmd.add_flag(
               "--detailed-exitcode", o.create.detailedExitCode,
               "Exit 0 when nothing changed, 2 when something did (or would), 1 on failure");
           cmd.add_option("--wait-timeout", o.create.waitTimeout,
                          "Seconds a container with a health check may take to become healthy")
               ->check(CLI::Range(1u, 86400u));
         },
     .run =
         [](const Call& c) {
           CreateOptions rollback = c.options.create;
           rollback.config = c.options.config;
           RunRollback(c.logger, c.options.global, rollback, c.options.rollbackTo);
         }},
    {.name = "help",
     .arguments = "[COMMAND]",
     .description = "Help about any command",
     .outputs = Outputs::Any,
     .run = RunHelp},
};

// The duties of the command's row, in order; lock holds the run lock until
// the command has ended.
void DoDuties(const Command& command, const Call& call, base::Fd& lock) {
  const log::Logger& logger = call.logger;
  const GlobalOptions& global = call.options.global;
  if (command.logFile == LogFile::Fresh) EndRun(logger, logger.StartFile());
  if (command.logFile == LogFile::Append) EndRun(logger, logger.OpenFile());
  if (command.outputs == Outputs::TextOrJson && global.output == "sarif") {
    Fail(logger, base::Error{"--output sarif is only for validate"});
  }
  if (command.account == Account::NotRoot && ::geteuid() == 0) {
    Fail(logger,
         base::Error{
             "This script should not be run as root. Please use a non-priviliged user (such as "
             "containeruser)."});
  }
  if (command.account == Account::Root && ::geteuid() != 0) {
    Fail(logger, base::Error{"This command must be run with sudo privileges."});
  }
  if (command.config && call.options.config.empty()) {
    Fail(logger, base::Error{"--config flag is required to specify the configuration file"});
  }
  if (command.lock != nullptr) {
    const base::Expected<std::string> path =
        deploy::RunLockPath(deploy::CurrentRunLockPlaces(), logger);
    if (!path) EndRun(logger, path.failure());
    EndRun(logger,
           deploy::TakeRunLock(*path, global.lockTimeout, command.lock(call), logger, lock));
  }
}

// Wrong positional count of a command that takes exactly one argument.
class ArgCountError : public CLI::ParseError {
 public:
  explicit ArgCountError(size_t got)
      : CLI::ParseError("ArgCountError", "accepts 1 arg(s), received " + std::to_string(got),
                        CLI::ExitCodes::ArgumentMismatch) {}
};

// Usage lines name a command's positional words ("delete pod NAME") where the
// parser would show its own "[...]" for them.
class UsageFormatter : public CLI::Formatter {
 public:
  std::map<const CLI::App*, std::string> arguments;

  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string usage = CLI::Formatter::make_usage(app, std::move(name));
    const std::string words = " [...]";
    const size_t at = usage.find(words);
    const auto named = arguments.find(app);
    if (at != std::string::npos && named != arguments.end()) {
      usage.replace(at, words.size(), named->second.empty() ? "" : " " + named->second);
    }
    return usage;
  }
};

// The parser with the table's commands; each command's positional words go
// to words[command].
struct Parser {
  CLI::App app{kRootDescription, "marvik"};
  std::shared_ptr<UsageFormatter> formatter = std::make_shared<UsageFormatter>();
  std::map<const CLI::App*, const Command*> commands;
  std::map<const CLI::App*, std::vector<std::string>> words;

  explicit Parser(Options& options) {
    app.fallthrough();
    // Set before the commands are added: each takes its parent's formatter.
    app.formatter(formatter);
    // Like other command lines: an option given twice takes its last value.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.set_help_flag("-h,--help", "help for this command");
    app.add_option("--log-level", options.global.logLevel, "Log level (info, debug, or error)")
        ->trigger_on_parse();
    app.add_option("--logfile", options.global.logFile, "Path to log file")->trigger_on_parse();
    app.add_flag("--withoutSystemd", options.global.withoutSystemd,
                 "Specify if systemd servers should be created/deleted");
    app.add_option("--lock-timeout", options.global.lockTimeout,
                   "Seconds create and delete wait for another run (0: fail at once)")
        ->check(CLI::Range(0U, 86400U));
    app.add_option("--output", options.global.output,
                   "Output format: text, json (a report on standard output), sarif (validate)")
        ->check(CLI::IsMember({"text", "json", "sarif"}));
    app.add_flag("--version", options.version, "Show marvik version");
    for (const Command& command : kCommands) {
      CLI::App& parent = *command.parent ? *app.get_subcommand(command.parent) : app;
      CLI::App* cmd = parent.add_subcommand(command.name, command.description);
      // The parser lists only a command's own options; the global ones apply too.
      std::string footer;
      if (*command.example) footer += "Example:\n  " + std::string(command.example) + "\n\n";
      if (*command.seeAlso) footer += "See also:\n  " + std::string(command.seeAlso) + "\n\n";
      cmd->footer(footer + "Global options:\n" + kGlobalOptionsHelp);
      if (command.config) {
        cmd->add_option("--config", options.config, "Path to config file (e.g., config.yaml)");
      }
      if (command.options != nullptr) command.options(*cmd, options);
      // Positional words: ignored by most commands, counted by the two deletes.
      cmd->add_option("args", words[cmd])->group("");
      commands[cmd] = &command;
      formatter->arguments[cmd] = command.arguments;
    }
    // One command per run: a later command word is a positional argument, so
    // "delete create" or "help create" never runs create.
    app.require_subcommand(0, 1);
    app.get_subcommand("delete")->require_subcommand(0, 1);
  }

  // The parser reads "--name=" as "--name" without its value and then takes
  // the next word for it; an empty value written that way is meant as the
  // empty text, so such a word becomes "--name" and "".
  std::vector<std::string> EmptyValuesApart(int argc, char** argv) const {
    std::set<std::string> textOptions;
    std::vector<const CLI::App*> apps = {&app};
    for (size_t i = 0; i < apps.size(); ++i) {
      for (const CLI::Option* option : apps[i]->get_options()) {
        if (option->get_expected_min() == 0) continue;  // a switch
        for (const std::string& name : option->get_lnames()) textOptions.insert("--" + name + "=");
      }
      for (const CLI::App* sub : apps[i]->get_subcommands({})) apps.push_back(sub);
    }
    std::vector<std::string> args;
    bool optionsEnded = false;
    for (int i = 0; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--") optionsEnded = true;
      if (i > 0 && !optionsEnded && textOptions.count(arg) > 0) {
        args.push_back(arg.substr(0, arg.size() - 1));
        args.emplace_back();
      } else {
        args.push_back(arg);
      }
    }
    return args;
  }

  // The innermost command that the parser reached.
  const CLI::App* Deepest() const {
    const CLI::App* current = &app;
    for (;;) {
      const auto parsed = current->get_subcommands();
      if (parsed.empty()) return current;
      current = parsed.front();
    }
  }

  void Parse(int argc, char** argv) {
    std::vector<std::string> args = EmptyValuesApart(argc, argv);
    std::vector<char*> pointers;
    pointers.reserve(args.size());
    for (std::string& arg : args) pointers.push_back(arg.data());
    app.parse(static_cast<int>(pointers.size()), pointers.data());
    const CLI::App* reached = Deepest();
    if (reached != &app && commands.at(reached)->oneWord && words[reached].size() != 1) {
      throw ArgCountError(words[reached].size());
    }
  }
};

int Main(int argc, char** argv) {
  Options options;
  Parser parser(options);
  std::optional<std::string> parseError;
  try {
    parser.Parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << HelpOf(parser.Deepest());
    return 0;
  } catch (const CLI::ParseError& e) {
    parseError = e.what();
  }

  const log::Logger logger(log::ParseLevel(options.global.logLevel), options.global.logFile);
  const CLI::App* reached = parser.Deepest();
  try {
    if (parseError) {
      std::cerr << "Error: " << *parseError << "\n" << HelpOf(reached);
      logger.Error(*parseError);
      return 1;
    }
    // --version is the version command by another name.
    if (options.version) {
      RunVersion();
      return 0;
    }
    if (reached == &parser.app) {
      std::cout << HelpOf(reached);
      return 0;
    }
    const Command& command = *parser.commands.at(reached);
    const Call call{logger, options, parser.words[reached], parser.app};
    base::Fd lock;
    DoDuties(command, call, lock);
    command.run(call);
  } catch (const base::ExitRequest& request) {
    return request.status;
  }
  return 0;
}

}  // namespace
}  // namespace marvik::cli

int main(int argc, char** argv) {
  // A closed pipe must not kill us while we feed a child's standard input.
  (void)std::signal(SIGPIPE, SIG_IGN);
  marvik::base::HandleTerminationSignals();
  return marvik::cli::Main(argc, argv);
}
