// validate's findings as the printers get them: place, rule, severity and
// message in the order found, whether one is an error, and the text only
// when it is asked for.
#include "deploy/validate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace marvik::deploy::validate {
namespace {

using config::Rule;

// The report for text, written to a file of its own.
Report CheckText(const std::string& text, bool keepText) {
  // The counter gives each call in this process a new file name and the process id separates
  // parallel processes, so no two reports are made from the same file.
  static int count = 0;
  const std::string path = testing::TempDir() + "validate_test_" + std::to_string(::getpid()) +
                           "_" + std::to_string(++count) + ".yaml";
  std::ofstream(path) << text;
  // The file is removed right after the check, so a test that looks at the kept text reads it from
  // the report and not from disk.
  Report report = Check(path, keepText);
  ::unlink(path.c_str());
  return report;
}

// Puts a finding on one line as "line:column severity rule-id order message", so that a whole list
// can be compared at once and a mismatch prints readably. The rule's id comes from Describe on
// both sides of the comparison, so the rows do not repeat the ids as literals.
std::string Line(const Finding& f) {
  return std::to_string(f.line) + ":" + std::to_string(f.column) + " " + f.severity + " " +
         std::string(config::Describe(f.rule).id) + " " + std::to_string(f.order) + " " + f.message;
}

TEST(ValidateCheck, FindingsInTheOrderFoundWithTheirPlacesAndRules) {
  struct Case {
    const char* what;
    std::string document;
    std::vector<std::string> findings;
    bool failed;
  };
  const Case cases[] = {
      {.what = "a member's ports, then a unit value after its pod's",
       .document = "pod:\n  name: shop\ncontainers:\n  web:\n    image: img:1\n"
                   "    ports: [\"80:80\"]\n  db:\n    image: img:1\n    volumes: [\"./a:/a\"]\n",
       .findings = {"6:12 warning " + std::string(config::Describe(Rule::UnusedPorts).id) +
                        " 0 ports of container web are not used: it is a member of pod shop, "
                        "whose pod.ports publish the ports",
                    "7:3 error " + std::string(config::Describe(Rule::UnitValue).id) +
                        " 1 Container db: the value of volumes \"./a:/a\" has a relative "
                        "source, which the Quadlet generator takes against the unit's folder: "
                        "write an absolute path"},
       .failed = true},
      {.what = "a document that does not parse",
       .document = "containers: [\n",
       .findings = {"2:1 error " + std::string(config::Describe(Rule::YamlSyntax).id) +
                    " 0 did not find expected node content"},
       .failed = true},
      {.what = "an init command is a note",
       .document = "init:\n  commands: [\"true\"]\ncontainers:\n  web:\n    image: img:1\n",
       .findings = {"2:14 note " + std::string(config::Describe(Rule::InitCommand).id) +
                    " 0 init command, not run: true"},
       .failed = false},
  };
  for (const auto& c : cases) {
    const Report report = CheckText(c.document, false);
    std::vector<std::string> lines;
    for (const auto& f : report.findings) lines.push_back(Line(f));
    EXPECT_EQ(lines, c.findings) << c.what;
    // A report fails on an error and not on the mere presence of findings: the note about the init
    // command leaves failed false.
    EXPECT_EQ(report.failed, c.failed) << c.what;
    EXPECT_EQ(report.text, nullptr) << c.what;
  }
}

TEST(ValidateCheck, TheTextIsKeptOnlyWhenAskedFor) {
  const std::string document = "containers:\n  web:\n    image: img:1\n";
  const Report kept = CheckText(document, true);
  ASSERT_NE(kept.text, nullptr);
  EXPECT_EQ(*kept.text, document);
  EXPECT_TRUE(kept.findings.empty());
  EXPECT_FALSE(kept.failed);

  // No file of this name is written, so the read fails. That comes back as a finding like the
  // others, which lets the caller handle one kind of result.
  const Report missing = Check(testing::TempDir() + "validate_test_missing.yaml", true);
  ASSERT_EQ(missing.findings.size(), 1U);
  EXPECT_EQ(missing.findings[0].rule, Rule::UnreadableFile);
  EXPECT_TRUE(missing.failed);
}

}  // namespace
}  // namespace marvik::deploy::validate
