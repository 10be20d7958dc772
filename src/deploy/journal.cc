/*
 * Stores a run's record as JSON and reads it back, so that a later run can learn how things stood
 * before. Save and Remove work on the path the constructor builds, and Find constructs a journal
 * the same way before filling it from the file. Find gives nullopt both when there is no file and
 * when the file is unusable, but logs a warning only for the second.
 */
#include "deploy/journal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/files.h"
#include "deploy/revisions.h"

namespace marvik::deploy {
namespace {

using nlohmann::json;

// Find compares this exactly, so changing it makes journals already on disk count as unreadable.
constexpr const char* kFormat = "1";

// The keys must match those UnitFrom reads.
json UnitJson(const KeptUnit& u) {
  return {{"kind", u.kind},       {"name", u.unit.name},
          {"path", u.unit.path},  {"service", u.unit.service},
          {"existed", u.existed}, {"text", u.text},
          {"mode", u.mode}};
}

// A missing key or a wrong type throws; Find catches it, so one bad unit rejects the whole
// journal.
KeptUnit UnitFrom(const json& j) {
  KeptUnit u;
  u.kind = j.at("kind").get<std::string>();
  u.unit.name = j.at("name").get<std::string>();
  u.unit.path = j.at("path").get<std::string>();
  u.unit.service = j.at("service").get<std::string>();
  u.existed = j.at("existed").get<bool>();
  u.text = j.at("text").get<std::string>();
  u.mode = j.at("mode").get<unsigned>();
  return u;
}

}  // namespace

// Members are initialized in the order they are declared: folder_, path_, name_. So path_ reads
// the folder already moved into folder_, and name before it is moved away; declaring them in
// another order would break the path.
RunJournal::RunJournal(std::string folder, std::string name)
    : folder_(std::move(folder)),
      path_(folder_ + "/runs/" + name + ".json"),
      name_(std::move(name)) {}

base::Status RunJournal::Save() const {
  json units = json::array(), containers = json::array();
  for (const auto& u : this->units) units.push_back(UnitJson(u));
  for (const auto& c : this->containers) {
    containers.push_back({{"name", c.name}, {"existed", c.existed}, {"running", c.running}});
  }
  const json j = {{"format_version", kFormat},
                  {"name", name_},
                  {"time", time},
                  {"pid", pid},
                  {"mode", mode},
                  {"document_sha256", documentSha256},
                  {"pod", pod},
                  {"pod_created", podCreated},
                  {"discarding", discarding},
                  {"units", units},
                  {"containers", containers}};
  // The replace handler substitutes invalid UTF-8 in a string, such as a unit's text, where the
  // default would throw and stop the save.
  return WriteStateFile(folder_, path_,
                        j.dump(1, ' ', false, json::error_handler_t::replace) + "\n");
}

// The result is dropped, so calling this when no file was saved is not an error.
void RunJournal::Remove() const { (void)std::remove(path_.c_str()); }

std::string RunJournal::Unfinished() const {
  return "the run of " + name_ + " that began at " + time + " (pid " + std::to_string(pid) +
         ") ended before it finished";
}

std::optional<RunJournal> RunJournal::Find(const std::string& folder, const std::string& name,
                                           const log::Logger& logger, bool readOnly) {
  RunJournal journal(folder, name);
  std::string content, error;
  bool missing = false;
  if (!base::ReadWholeFile(journal.path_, content, missing, error)) {
    // No file is the ordinary case and stays silent; other read failures go on to the warning
    // below with the error already set.
    if (missing) return std::nullopt;
  } else {
    try {
      const json j = json::parse(content);
      if (j.at("format_version").get<std::string>() != kFormat) {
        // Caught below, so another format is handled just like malformed JSON.
        throw std::runtime_error("format " + j.at("format_version").get<std::string>());
      }
      journal.time = j.at("time").get<std::string>();
      journal.pid = j.at("pid").get<long>();
      journal.mode = j.at("mode").get<std::string>();
      // These four keys may be absent and then take the default given; the ones read with at() are
      // required.
      journal.documentSha256 = j.value("document_sha256", "");
      journal.pod = j.value("pod", "");
      journal.podCreated = j.value("pod_created", false);
      journal.discarding = j.value("discarding", false);
      for (const auto& u : j.at("units")) journal.units.push_back(UnitFrom(u));
      for (const auto& c : j.at("containers")) {
        journal.containers.push_back({c.at("name").get<std::string>(), c.at("existed").get<bool>(),
                                      c.at("running").get<bool>()});
      }
      return journal;
    } catch (const std::exception& e) {
      error = std::string("not a run journal: ") + e.what();
    }
  }
  // What cannot be read cannot be undone from; it is kept for a person to look at.
  std::string note = "; it is left where it is";
  if (!readOnly) {
    // With the file renamed, the next Find sees none and does not warn again. On POSIX the rename
    // replaces an earlier .damaged file of the same name.
    const std::string aside = journal.path_ + ".damaged";
    note = std::rename(journal.path_.c_str(), aside.c_str()) == 0
               ? "; it was moved to " + aside
               : "; moving it aside failed: " + std::string(std::strerror(errno));
  }
  logger.Info("Warning: the journal " + journal.path_ + " of an earlier run cannot be read (" +
              error + ")" + note);
  // The partly filled journal is discarded, so a caller never gets half a record.
  return std::nullopt;
}

}  // namespace marvik::deploy
