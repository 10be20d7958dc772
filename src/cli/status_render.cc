// The status report as a table for people and as one JSON document.
#include "cli/status_render.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

namespace marvik::cli::status {

using namespace deploy::drift;  // NOLINT(google-build-using-namespace)
using deploy::Mode;
using podman::Container;
namespace {

// Terminal escape sequences: red for cells that differ and for removed diff lines, green for added
// lines, cyan for hunk headers. Paint puts kReset after the text so that the colour does not run
// on.
constexpr const char* kRed = "\033[31m";
constexpr const char* kGreen = "\033[32m";
constexpr const char* kCyan = "\033[36m";
constexpr const char* kReset = "\033[0m";

// True when at least one of the named parts is in the row's drift list. This decides which cell of
// a marked row is painted.
bool Drifts(const Row& row, std::initializer_list<const char*> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](const char* part) {
    return std::find(row.drift.begin(), row.drift.end(), part) != row.drift.end();
  });
}

// A property that the row does not hold reads as "", so callers need no separate check for a
// missing key.
std::string Property(const Row& row, const std::string& key) {
  auto it = row.properties.find(key);
  return it == row.properties.end() ? "" : it->second;
}

// The restart count, or 0 when the property is missing or not a plain number. At most nine digits
// are accepted, so the largest value is 999999999, which fits a 32-bit int and keeps std::stoi
// from throwing.
int Restarts(const Row& row) {
  const std::string text = Property(row, "NRestarts");
  if (text.empty() || text.size() > 9 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  return std::stoi(text);
}

// podman's "2024-01-02T10:00:00.123456789+01:00" as "2024-01-02 10:00:00 +01:00";
// "" for its zero time.
std::string Time(const std::string& text) {
  if (text.empty() || text.rfind("0001-01-01", 0) == 0) return "";
  // Text that does not have the expected shape is shown as it came rather than cut at the wrong
  // places.
  if (text.size() < 19 || text[10] != 'T') return text;
  std::string zone = text.substr(19);
  if (!zone.empty() && zone[0] == '.') {
    // Drops the fraction: in ".123456789+01:00" the first non-digit after the dot is at index 10,
    // so ten characters go and "+01:00" stays. With nothing after the digits the search gives
    // npos, and std::min limits the erase to the whole text.
    zone.erase(0, std::min(zone.size(), zone.find_first_not_of("0123456789", 1)));
  }
  if (zone == "Z") zone = "UTC";
  return text.substr(0, 10) + " " + text.substr(11, 8) + (zone.empty() ? "" : " " + zone);
}

// Since when the container is in its state: its start while running, else its end.
std::string Since(const Container& c) {
  return Time(c.status == "running" ? c.startedAt : c.finishedAt);
}

std::string Lower(std::string text) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF, which a plain char can hold.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string UnitCell(const Row& row) {
  return row.unitState + (Property(row, "NeedDaemonReload") == "yes" ? ", reload pending" : "");
}

// Gives, for example, "active (running)" or "failed (exit-code), 3 restarts". The result replaces
// the sub-state only for a failed service with a result, where it tells why the service failed. A
// unit that is not loaded shows nothing else, since its other properties would say little.
std::string ServiceCell(const Row& row) {
  if (Property(row, "LoadState") != "loaded") return "not loaded";
  const std::string active = Property(row, "ActiveState");
  const std::string result = Property(row, "Result");
  std::string cell = active + " (" +
                     (active == "failed" && !result.empty() ? result : Property(row, "SubState")) +
                     ")";
  if (const int restarts = Restarts(row); restarts > 0) {
    cell += ", " + std::to_string(restarts) + (restarts == 1 ? " restart" : " restarts");
  }
  return cell;
}

// A pod row shows the pod's own state and never reaches the container fields. For a container, the
// exit code is added only once it has exited, as in "exited (137) since 2024-01-02 10:00:00
// +01:00"; the "since" part is dropped when there is no usable time.
std::string ContainerCell(const Row& row) {
  if (row.pod) return row.podState ? Lower(*row.podState) : "missing";
  if (!row.container) return "missing";
  const Container& c = *row.container;
  std::string cell = c.status;
  if (c.status == "exited") cell += " (" + std::to_string(c.exitCode) + ")";
  if (std::string since = Since(c); !since.empty()) cell += " since " + since;
  return cell;
}

std::string HealthCell(const Row& row) {
  const std::string health = Health(row);
  return health.empty() ? "-" : health;
}

std::string ImageCell(const Row& row) { return row.imageState.empty() ? "-" : row.imageState; }

std::string ConfigCell(const Row& row) {
  if (row.pod || !row.container) return "-";
  return row.differences.empty() ? "same" : "differs";
}

std::string Quoted(const std::optional<std::string>& value) {
  return "'" + value.value_or("") + "'";
}

// One line of a container's difference from the document.
std::string DifferenceLine(const std::string& name, const Difference& d) {
  // The key is left out for an image. For field "env" and key "PORT" in the row "web", the line
  // begins "web: env PORT".
  std::string line =
      name + ": " + d.field + (d.key.empty() || d.field == "image" ? "" : " " + d.key);
  // Both values set means they differ, only expected means the container lacks it, and what
  // remains is a value that only the container has. Testing for both first keeps the later cases
  // apart.
  if (d.expected && d.actual) {
    return line + ": runs with " + Quoted(d.actual) + ", the document has " + Quoted(d.expected);
  }
  if (d.expected) return line + ": missing, the document has " + Quoted(d.expected);
  return line + ": runs with " + Quoted(d.actual) + ", not in the document";
}

std::string Paint(const std::string& text, const char* colour, bool on) {
  return on ? colour + text + kReset : text;
}

// Paints line by line, so that each colour is reset before its newline. With colour on, the last
// line gets a newline even if the diff had none; with colour off the text is returned untouched.
std::string PaintDiff(const std::string& diff, bool on) {
  if (!on) return diff;
  std::string out;
  std::istringstream in(diff);
  for (std::string line; std::getline(in, line);) {
    const char* colour = nullptr;
    // Tested before the single "+" and "-", which would otherwise paint the file headers as added
    // and removed lines.
    if (line.rfind("+++", 0) == 0 || line.rfind("---", 0) == 0) {
      colour = nullptr;
    } else if (!line.empty() && line[0] == '+') {
      colour = kGreen;
    } else if (!line.empty() && line[0] == '-') {
      colour = kRed;
    } else if (line.rfind("@@", 0) == 0) {
      colour = kCyan;
    }
    out += (colour != nullptr ? Paint(line, colour, true) : line) + "\n";
  }
  return out;
}

// Null only for an absent value: a value that is set but empty stays "", so a reader can tell the
// two apart. NonEmpty below turns "" into null instead.
nlohmann::ordered_json Nullable(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
}

nlohmann::ordered_json NonEmpty(const std::string& value) {
  return value.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(value);
}

using Cell = std::pair<std::string, bool>;  // text, differs
using json = nlohmann::ordered_json;

// The columns must match RowCells in number and order: seven with units, six without. TableText
// sizes its widths from this first row, so a longer row would index past their end.
std::vector<Cell> HeaderCells(bool units) {
  if (units) {
    return {{"", false},          {"NAME", false},   {"UNIT", false}, {"SERVICE", false},
            {"CONTAINER", false}, {"HEALTH", false}, {"IMAGE", false}};
  }
  return {{"", false},       {"NAME", false},  {"CONTAINER", false},
          {"HEALTH", false}, {"IMAGE", false}, {"CONFIG", false}};
}

// The first cell holds the "*" marker. A cell's flag comes from the drift parts that belong to its
// column, so a row can be marked while most of its cells stay plain.
std::vector<Cell> RowCells(const Row& row, bool units) {
  std::vector<Cell> cells = {{row.drift.empty() ? "" : "*", !row.drift.empty()}, {row.name, false}};
  if (units) {
    cells.emplace_back(UnitCell(row), Drifts(row, {"unit", "reload"}));
    cells.emplace_back(ServiceCell(row), Drifts(row, {"service"}));
  }
  cells.emplace_back(ContainerCell(row), Drifts(row, {"container", "pod"}));
  cells.emplace_back(HealthCell(row), Drifts(row, {"health"}));
  cells.emplace_back(row.pod ? "-" : ImageCell(row), Drifts(row, {"image"}));
  if (!units) cells.emplace_back(ConfigCell(row), Drifts(row, {"config"}));
  return cells;
}

// The table's lines, each column as wide as its widest cell but the last.
std::string TableText(const std::vector<std::vector<Cell>>& table, bool colour) {
  // The marker's column keeps its place when no row is marked.
  std::vector<size_t> widths(table.front().size(), 0);
  // An empty marker column would otherwise have width 0, and the names would shift by one place
  // between a table with drift and one without.
  widths[0] = 1;
  for (const auto& cells : table) {
    for (size_t i = 0; i < cells.size(); ++i)
      widths[i] = std::max(widths[i], cells[i].first.size());
  }
  std::string out;
  for (const auto& cells : table) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
      std::string text = cells[i].first;
      // Padding comes before painting, because the escape sequences take up bytes but no room on
      // the screen. With a width of 5, "web" becomes "web  " and only then gets its colour.
      if (i + 1 < cells.size()) text.resize(widths[i], ' ');
      line += (i == 0 ? "" : "  ") + Paint(text, kRed, colour && cells[i].second);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

// The unit diffs and the difference lines after the table, and what the
// document does not hold.
std::string DetailsText(const Report& report, bool colour) {
  std::string out;
  std::string details;
  for (const Row& row : report.rows) {
    if (!row.unitDiff.empty()) details += "\n" + PaintDiff(row.unitDiff, colour);
    for (const auto& d : row.differences) details += DifferenceLine(row.name, d) + "\n";
    if (!row.mountsChanged.empty()) details += row.name + ": " + row.mountsChanged + "\n";
  }
  // Keeps one blank line between the table and the details: a unit diff already brings its leading
  // newline, while a difference or mounts line does not.
  if (!details.empty()) out += details[0] == '\n' ? details : "\n" + details;
  if (!report.notInDocument.empty()) {
    out += "\nNot in this document (another document may own them):\n";
    for (const auto& path : report.notInDocument) {
      auto left = report.leftOver.find(path);
      // The reason in brackets appears only for paths that leftOver also knows.
      out += "  " + path + (left == report.leftOver.end() ? "" : " (" + left->second + ")") + "\n";
    }
  }
  return out;
}

std::string SummaryText(const Report& report, bool colour) {
  // Counts rows with drift only, so paths listed as not in the document do not change this number.
  // Two drifting rows out of five give "2 of 5 differ from ...".
  const size_t differing = static_cast<size_t>(std::count_if(
      report.rows.begin(), report.rows.end(), [](const Row& r) { return !r.drift.empty(); }));
  if (differing == 0) return "\nIn sync with " + report.config + "\n";
  return "\n" +
         Paint(std::to_string(differing) + " of " + std::to_string(report.rows.size()) +
                   " differ from " + report.config + " (marked *)",
               kRed, colour) +
         "\n";
}

json UnitJson(const Row& row) {
  return {{"path", row.unitPath},
          {"state", row.unitState},
          {"diff", NonEmpty(row.unitDiff)},
          {"needs_reload", Property(row, "NeedDaemonReload") == "yes"}};
}

// The states and the result are "" when the property is missing, but "since" is then null.
json ServiceJson(const Row& row) {
  return {{"name", row.service},
          {"load_state", Property(row, "LoadState")},
          {"active_state", Property(row, "ActiveState")},
          {"sub_state", Property(row, "SubState")},
          {"result", Property(row, "Result")},
          {"restarts", Restarts(row)},
          {"since", NonEmpty(Property(row, "StateChangeTimestamp"))}};
}

// A missing container keeps the same keys with null values, so that programs can read them without
// first checking the state.
json ContainerJson(const Row& row) {
  if (!row.container) {
    return {{"state", "missing"},     {"exit_code", nullptr}, {"started_at", nullptr},
            {"finished_at", nullptr}, {"since", nullptr},     {"health", nullptr},
            {"image_id", nullptr},    {"image_name", nullptr}};
  }
  const Container& c = *row.container;
  // The start and end times keep podman's own text, and Time is used only to find the zero time,
  // which becomes null. "since" is the shortened form that the table shows.
  return {{"state", c.status},
          {"exit_code", c.exitCode},
          {"started_at", NonEmpty(Time(c.startedAt).empty() ? "" : c.startedAt)},
          {"finished_at", NonEmpty(Time(c.finishedAt).empty() ? "" : c.finishedAt)},
          {"since", NonEmpty(Since(c))},
          {"health", Health(row)},
          {"image_id", NonEmpty(c.imageId)},
          {"image_name", NonEmpty(c.imageName)}};
}

json ImageJson(const Row& row) {
  return {{"name", row.image},
          {"state", NonEmpty(row.imageState)},
          {"running_id", row.container ? NonEmpty(row.container->imageId) : json()},
          {"local_id", NonEmpty(row.localImageId)}};
}

// Direct mode's comparison of the running container with the document.
json ConfigJson(const Row& row) {
  // An explicit array, so that a container without differences gives [] and not null.
  json differences = json::array();
  for (const auto& d : row.differences) {
    differences.push_back({{"field", d.field},
                           {"key", d.key},
                           {"expected", Nullable(d.expected)},
                           {"actual", Nullable(d.actual)}});
  }
  // Without a container there is nothing to compare, which is "unknown" here and "-" in the table.
  return {{"state", !row.container            ? "unknown"
                    : row.differences.empty() ? "same"
                                              : "differs"},
          {"differences", differences}};
}

json RowJson(const Row& row, bool units) {
  json item;
  item["kind"] = row.pod ? "pod" : "container";
  item["name"] = row.name;
  item["drift"] = row.drift;
  item["unit"] = units ? UnitJson(row) : nullptr;
  item["service"] = units ? ServiceJson(row) : nullptr;
  // Set to null first, so that pod and container rows both have these keys. The ordered JSON type
  // keeps a key where it was first added, so filling one in later does not move it.
  // "mounts_changed" is added for containers only.
  item["pod"] = nullptr;
  item["container"] = nullptr;
  item["image"] = nullptr;
  item["config"] = nullptr;
  if (row.pod) {
    item["pod"] = {{"state", row.podState ? Lower(*row.podState) : "missing"}};
    return item;
  }
  item["container"] = ContainerJson(row);
  item["image"] = ImageJson(row);
  if (!units) item["config"] = ConfigJson(row);
  item["mounts_changed"] = NonEmpty(row.mountsChanged);
  return item;
}

// Null when the report names no deployment. A revision number of 0 means none and is written as
// null too.
json DeploymentJson(const Report& report) {
  if (report.deployment.empty()) return nullptr;
  auto number = [](unsigned n) { return n == 0 ? json() : json(n); };
  return {{"name", report.deployment},
          {"revision", number(report.revision)},
          {"newest", number(report.newest)},
          {"unfinished", !report.unfinished.empty()}};
}

}  // namespace

// The header goes in as the table's first row, which TableText relies on for the number of columns
// and which keeps the table from being empty when the report has no rows.
std::string RenderText(const Report& report, bool colour) {
  const bool units = report.mode == Mode::Units;
  std::vector<std::vector<Cell>> table = {HeaderCells(units)};
  for (const Row& row : report.rows) table.push_back(RowCells(row, units));
  return TableText(table, colour) + DetailsText(report, colour) + SummaryText(report, colour);
}

// Uses the same mode test as the table, so both show unit and service in units mode and the config
// comparison in direct mode. The rows keep the report's order.
std::string RenderJson(const Report& report) {
  const bool units = report.mode == Mode::Units;
  json rows = json::array();
  for (const Row& row : report.rows) rows.push_back(RowJson(row, units));
  json out = {{"format_version", "1.0"},
              {"config", report.config},
              {"mode", units ? "systemd" : "direct"},
              {"in_sync", report.InSync()},
              {"rows", rows},
              {"not_in_document", report.notInDocument},
              {"left_over", report.leftOver},
              {"deployment", DeploymentJson(report)}};
  return out.dump(2) + "\n";
}

}  // namespace marvik::cli::status
