// status: the document against the host, as a table or JSON; exit 2 on drift.
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "cli/commands.h"
#include "cli/status_render.h"
#include "host/real_host.h"

namespace marvik::cli {

void RunStatus(const log::Logger& logger, const GlobalOptions& global, const std::string& config,
               const std::string& name) {
  host::RealHost real;
  base::Expected<deploy::drift::Report> report =
      deploy::drift::Read(real, logger, config,
                          global.withoutSystemd ? deploy::Mode::Direct : deploy::Mode::Units, name);
  if (!report) {
    EndRun(logger, report.failure());
    return;
  }
  if (global.output == "json") {
    std::cout << status::RenderJson(*report);
  } else {
    // Colour only for a person at a terminal who has not turned it off.
    const bool colour = ::isatty(STDOUT_FILENO) == 1 && std::getenv("NO_COLOR") == nullptr;
    std::cout << status::RenderText(*report, colour);
  }
  std::cout.flush();
  if (!report->InSync()) throw base::ExitRequest{2};
}

}  // namespace marvik::cli
