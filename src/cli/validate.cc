// validate's findings printed: one line each for people, or one JSON or
// SARIF document for programs.
#include "deploy/validate.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/settings.h"
#include "base/text.h"
#include "cli/commands.h"
#include "config/rules.h"
#include "deploy/report.h"

namespace marvik::cli {
namespace {

using Line = deploy::validate::Finding;
using nlohmann::json;

// The path as a relative or absolute URI reference: every byte but the
// unreserved ones and "/" percent-encoded, so that a name with a space, "%"
// or ":" reads back as the same path.
std::string PathUri(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved || c == '/') {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 0xf];
    }
  }
  return uri;
}

// SARIF counts a column in UTF-16 code units, the parser in bytes: a
// finding's column on its line of text in those units (its own column when
// the text has no such line or byte). Findings come in the order of the
// text, so one cursor walks the text once for all of them.
class Utf16Columns {
 public:
  explicit Utf16Columns(const std::string& text) : text_(text) {}

  int Of(const Line& at) {
    const int line = at.line;
    const int column = at.column;
    if (line < line_) {
      line_ = 1;
      start_ = 0;
    }
    for (; line_ < line; ++line_) {
      start_ = text_.find('\n', start_);
      if (start_ == std::string::npos) {
        line_ = 1;
        start_ = 0;
        return column;
      }
      ++start_;
    }
    const size_t end = std::min(text_.find('\n', start_), text_.size());
    const auto bytes = static_cast<size_t>(column - 1);
    if (bytes > end - start_) return column;
    int units = 1;
    for (size_t i = start_; i < start_ + bytes; ++i) {
      const auto byte = static_cast<unsigned char>(text_[i]);
      if ((byte & 0xC0) != 0x80) ++units;  // a character begins
      if (byte >= 0xF0) ++units;           // beyond U+FFFF: a surrogate pair
    }
    return units;
  }

 private:
  const std::string& text_;
  int line_ = 1;  // the line that begins at start_
  size_t start_ = 0;
};

// The findings of one document, printed once at the end in the chosen format.
class ValidateReport {
 public:
  ValidateReport(std::string file, std::string format, deploy::validate::Report report)
      : file_(std::move(file)),
        format_(std::move(format)),
        text_(std::move(report.text)),
        lines_(std::move(report.findings)),
        failed_(report.failed) {}

  // Every finding in the order of the file, in the chosen format; exit
  // status 1 after an error.
  int Print() {
    // In place: a report of many findings needs no second copy to sort.
    std::sort(lines_.begin(), lines_.end(), [](const Line& a, const Line& b) {
      return std::tuple(a.line, a.column, a.order) < std::tuple(b.line, b.column, b.order);
    });
    if (format_ == "json") {
      WriteWithItems(Json(), "findings", [this](const Line& l) { return Finding(l); });
    } else if (format_ == "sarif") {
      const std::string none;
      Utf16Columns columns(text_ ? *text_ : none);
      WriteWithItems(Sarif(), "results", [&](const Line& l) { return Result(l, columns); });
    } else {
      // A value that the message quotes may hold a line break or a terminal's
      // control sequence: each finding stays on its one line.
      const std::string file = base::EscapeControls(file_);
      for (const Line& l : lines_) {
        std::cout << file << ":" << l.line << ":" << l.column << ": " << l.severity << ": "
                  << base::EscapeControls(l.message) << "\n";
      }
    }
    std::cout.flush();
    return failed_ ? 1 : 0;
  }

 private:
  // Invalid UTF-8 in a name or value is replaced rather than ending the run.
  static std::string Dump(const json& document) {
    return document.dump(2, ' ', false, json::error_handler_t::replace);
  }

  // The value that stands for the list of findings in the envelope.
  static constexpr const char* kItems = "items";

  // Prints the envelope with the findings in place of the member key's
  // kItems, each dumped on its own, so that memory does not grow with their
  // number; the bytes are those of the whole document dumped at once. Every
  // quote inside a dumped text is escaped, so the member is found only where
  // it stands.
  template <typename Item>
  void WriteWithItems(const json& envelope, const std::string& key, Item item) const {
    const std::string text = Dump(envelope);
    const std::string member = json(key).dump() + ": ";
    const size_t at = text.find(member + json(kItems).dump()) + member.size();
    const size_t lineStart = text.rfind('\n', at) + 1;
    const std::string indent(text.find_first_not_of(' ', lineStart) - lineStart + 2, ' ');
    std::cout << text.substr(0, at);
    std::cout << (lines_.empty() ? "[]" : "[\n");
    for (size_t i = 0; i < lines_.size(); ++i) {
      const std::string one = Dump(item(lines_[i]));
      for (size_t from = 0; from < one.size();) {
        const size_t end = std::min(one.find('\n', from), one.size() - 1) + 1;
        std::cout << indent << std::string_view(one).substr(from, end - from);
        from = end;
      }
      std::cout << (i + 1 < lines_.size() ? ",\n" : "\n");
    }
    if (!lines_.empty()) std::cout << std::string_view(indent).substr(2) << "]";
    std::cout << std::string_view(text).substr(at + json(kItems).dump().size()) << "\n";
  }

  json Finding(const Line& l) const {
    return {{"file", file_},
            {"line", l.line},
            {"column", l.column},
            {"severity", l.severity},
            {"rule", config::Describe(l.rule).id},
            {"message", l.message}};
  }

  json Json() const {
    return {{"format_version", kReportFormatVersion},
            {"command", "validate"},
            {"file", file_},
            {"result", failed_ ? "failed" : "ok"},
            {"findings", kItems}};
  }

  json Result(const Line& l, Utf16Columns& columns) const {
    json region = {{"startLine", l.line}, {"startColumn", columns.Of(l)}};
    json location = {{"physicalLocation",
                      {{"artifactLocation", {{"uri", PathUri(file_)}}}, {"region", region}}}};
    return {{"ruleId", config::Describe(l.rule).id},
            {"ruleIndex", static_cast<int>(l.rule)},
            {"level", l.severity},
            {"message", {{"text", l.message}}},
            {"locations", json::array({location})}};
  }

  // SARIF 2.1.0: one run of marvik with every rule it has, and a result per
  // finding that names its rule by id and by index into that list.
  json Sarif() const {
    json rules = json::array();
    for (const config::RuleInfo& rule : config::Rules()) {
      rules.push_back({{"id", rule.id},
                       {"shortDescription", {{"text", rule.summary}}},
                       {"help", {{"text", rule.help}}}});
    }
    json driver = {{"name", "marvik"}, {"version", base::settings::Version}, {"rules", rules}};
    return {{"$schema",
             "https://docs.oasis-open.org/sarif/sarif/v2.1.0/errata01/os/schemas/"
             "sarif-schema-2.1.0.json"},
            {"version", "2.1.0"},
            {"runs", json::array({{{"tool", {{"driver", driver}}}, {"results", kItems}}})}};
  }

  std::string file_;
  std::string format_;  // "text", "json" or "sarif"
  std::shared_ptr<const std::string> text_;
  std::vector<Line> lines_;
  bool failed_ = false;
};

}  // namespace

void RunValidate(const GlobalOptions& global, const std::string& config) {
  // SARIF counts its columns in the document's text.
  ValidateReport report(config, global.output,
                        deploy::validate::Check(config, global.output == "sarif"));
  if (int status = report.Print(); status != 0) throw base::ExitRequest{status};
}

}  // namespace marvik::cli
