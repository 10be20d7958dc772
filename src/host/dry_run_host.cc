/*
 * Answers for a host on which nothing is really changed: a change is recorded as its action line
 * and reported as done, and reads go to the inner host until a recorded change has made its answer
 * out of date. Two flags decide that for ports, services and containers: a removal or stop sets
 * portsReleased_, a file write or podman run clears it, and a start sets started_, which then
 * stays set.
 */
#include "host/dry_run_host.h"

namespace marvik::host {

base::RunResult DryRunHost::Done(std::string action) {
  Record(std::move(action));
  base::RunResult result;
  result.started = true;
  result.exitStatus = 0;
  return result;
}

base::RunResult DryRunHost::PortUsers(const std::string& port) {
  if (!portsReleased_) return inner().PortUsers(port);
  // Status 1 with no output is how lsof says that it found nothing.
  base::RunResult free;  // lsof's answer for a port nobody uses
  free.started = true;
  free.exitStatus = 1;
  free.error = "exit status 1";
  return free;
}

base::RunResult DryRunHost::ServiceState(const std::string& service) {
  if (!started_) return inner().ServiceState(service);
  base::RunResult active;
  active.started = true;
  active.exitStatus = 0;
  active.output = "active\n";
  return active;
}

base::RunResult DryRunHost::RunInitCommand(const std::string& command) {
  return Done(action::InitCommand(command));
}

base::RunResult DryRunHost::Podman(const std::vector<std::string>& args) {
  const bool removes = !args.empty() && (args[0] == "rm" ||
                                         (args[0] == "pod" && args.size() > 1 && args[1] == "rm"));
  const bool runs = !args.empty() && args[0] == "run";
  // After "podman rm -f web" the ports read as free, although the real container still holds them;
  // the podman run that follows sends port checks back to the real host.
  if (removes) portsReleased_ = true;
  if (runs) {
    portsReleased_ = false;
    started_ = true;
  }
  return Done(action::Podman(args));
}

base::RunResult DryRunHost::CreateSecret(const std::string& name, const std::string& /*value*/,
                                         const SecretOptions& options) {
  created_.insert(name);
  return Done(action::CreateSecret(name, options));
}

base::Expected<std::string> DryRunHost::AskSecret(const std::string& name,
                                                  const std::string& /*prompt*/) {
  Record(action::AskSecret(name));
  // This placeholder can be passed on as the value, since CreateSecret here drops what it is
  // given.
  return std::string("(not asked in a dry run)");
}

base::RunResult DryRunHost::Systemctl(const std::string& verb, const std::string& unit) {
  if (verb == "stop") portsReleased_ = true;
  if (verb == "start") started_ = true;
  return Done(action::Systemctl(verb, unit));
}

base::RunResult DryRunHost::StartServices(const std::vector<std::string>& services) {
  started_ = true;
  return Done(action::StartServices(services));
}

base::RunResult DryRunHost::ServiceStates(const std::vector<std::string>& services) {
  if (!started_) return inner().ServiceStates(services);
  base::RunResult active;
  active.started = true;
  active.exitStatus = 0;
  // One line per service, in the order asked: two services give "active\nactive\n".
  for (size_t i = 0; i < services.size(); ++i) active.output += "active\n";
  return active;
}

base::RunResult DryRunHost::InspectContainers(const std::vector<std::string>& names) {
  if (!started_) return inner().InspectContainers(names);
  // Container names hold no character that JSON would escape.
  base::RunResult seen;
  seen.started = true;
  seen.exitStatus = 0;
  seen.output = "[";
  for (const auto& name : names) {
    // A size above 1 means that an entry already follows the "[", so the comma comes only from the
    // second name on.
    seen.output += (seen.output.size() > 1 ? "," : "") + std::string("{\"Name\":\"") + name +
                   "\",\"State\":{\"Status\":\"running\",\"Running\":true,\"ExitCode\":0,"
                   "\"Health\":{\"Status\":\"healthy\"}}}";
  }
  seen.output += "]\n";
  return seen;
}

base::RunResult DryRunHost::DaemonReload() { return Done(action::DaemonReload()); }

base::Status DryRunHost::MakeDirs(const std::string& path) {
  Record(action::MakeDirs(path));
  return {};
}

base::Status DryRunHost::WriteFile(const std::string& path, const std::string& /*content*/) {
  // The new unit file counts as the replacement being in place, so later port checks ask the real
  // host again.
  portsReleased_ = false;
  Record(action::WriteFile(path));
  return {};
}

base::Status DryRunHost::RemoveFile(const std::string& path) {
  Record(action::RemoveFile(path));
  return {};
}

base::Status DryRunHost::RemoveAll(const std::string& path) {
  Record(action::RemoveAll(path));
  return {};
}

}  // namespace marvik::host
