// history: a deployment's revisions from the account's store, as a table or
// JSON; it reads nothing else.
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "deploy/revisions.h"

namespace marvik::cli {
namespace {

// Joins with ", " and gives "-" for an empty list, so the table's last column is never blank: web
// and db become "web, db".
std::string Joined(const base::StringList& items) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
  return text.empty() ? "-" : text;
}

// Fills text up to width and adds two spaces as a gap. Text as long as the column or longer is
// kept whole and still gets the gap, so it pushes the rest of its row right instead of running
// into it.
std::string Padded(const std::string& text, size_t width) {
  return text.size() >= width ? text + "  " : text + std::string(width + 2 - text.size(), ' ');
}

}  // namespace

// The header's spacing is tied to the widths given to Padded below: each column takes its width
// plus two, so 8, 20, 11 and 12 start the later columns at offsets 10, 32, 45 and 59. Change both
// together.
std::string HistoryText(const deploy::Store& store) {
  const auto& revisions = store.revisions();
  if (revisions.empty()) return "No revisions of " + store.name() + " yet\n";
  std::string out = "REVISION  TIME                  RESULT       DOCUMENT      CHANGED\n";
  for (const deploy::RevisionEntry& r : revisions) {
    std::string changed = Joined(r.changed);
    if (r.rollbackTo > 0) {
      // Tests the list and not the text, which is already "-" when nothing changed: revision 3
      // gives "rollback to 3", or "rollback to 3: web, db" with changes.
      changed =
          "rollback to " + std::to_string(r.rollbackTo) + (r.changed.empty() ? "" : ": " + changed);
    }
    // Twelve characters of the checksum fill their column exactly; a shorter one is taken whole,
    // as substr from 0 cannot throw.
    out += Padded(std::to_string(r.number), 8) + Padded(r.time, 20) + Padded(r.result, 11) +
           Padded(r.documentSha256.substr(0, 12), 12) + changed + "\n";
  }
  return out;
}

std::string HistoryJson(const deploy::Store& store) {
  nlohmann::json revisions = nlohmann::json::array();
  for (const deploy::RevisionEntry& r : store.revisions()) {
    // A rollbackTo of 0 marks a revision that is no rollback; it is written as null, so the key is
    // present in each entry.
    revisions.push_back(
        {{"number", r.number},
         {"time", r.time},
         {"result", r.result},
         {"mode", r.mode},
         {"marvik_version", r.version},
         {"document_sha256", r.documentSha256},
         {"changed", r.changed},
         {"rollback_to", r.rollbackTo == 0 ? nlohmann::json() : nlohmann::json(r.rollbackTo)}});
  }
  const nlohmann::json out = {{"format_version", kReportFormatVersion},
                              {"command", "history"},
                              {"name", store.name()},
                              {"revisions", revisions}};
  // With the replace handler, bytes that are not valid UTF-8 come out as U+FFFD, where the default
  // handler would throw and lose the whole report.
  return out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void RunHistory(const log::Logger& logger, const GlobalOptions& global, const std::string& config,
                const std::string& name) {
  if (name.empty() && config.empty()) {
    Fail(logger, base::Error{"history needs the deployment: --name NAME or --config FILE"});
  }
  const base::Expected<std::string> chosen = deploy::DeploymentName(name, config);
  // Fail throws, so chosen and store are dereferenced only when they hold a value.
  if (!chosen) Fail(logger, chosen.failure());
  base::Expected<deploy::Store> store = deploy::Store::Open(deploy::StateFolder(), *chosen, logger);
  if (!store) Fail(logger, store.failure());
  std::cout << (global.output == "json" ? HistoryJson(*store) : HistoryText(*store)) << std::flush;
}

}  // namespace marvik::cli
