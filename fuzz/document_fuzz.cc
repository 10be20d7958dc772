// The document as create and validate read it: parse, every check, the
// substitution of init.vars and every definition.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/checks.h"
#include "config/definitions.h"
#include "config/document.h"
#include "config/substitution.h"
#include "property.h"

using namespace marvik;

namespace {

// Writes each finding as "line:column: message" on its own line, in list order, so two lists give
// equal text only when their places, messages and order agree; no findings give an empty string.
std::string Shown(const config::Findings& findings) {
  std::string out;
  for (const config::Finding& f : findings) {
    out += std::to_string(f.line) + ":" + std::to_string(f.column) + ": " + f.message + "\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  base::Expected<config::Document> document =
      config::ParseDocument(text, config::FurtherDocuments::Look);
  // Input that does not parse ends here, so everything below may dereference the document.
  if (!document) return 0;
  (void)config::CheckTopLevel(*document);
  (void)config::ReadInitCommands(*document);
  (void)config::ReadPodDefinition(*document);
  // Reading the variables may fail; the later calls then use the empty map none, so the checks
  // still run on such a document.
  base::Expected<base::StringMap> vars = config::ReadInitVars(*document);
  const base::StringMap none;
  base::Expected<config::Document> substituted =
      config::SubstituteConfigVariables(text, vars ? *vars : none, *document);
  // Past this point the substitution over the whole text has succeeded, which the comparison with
  // validate's way below relies on.
  if (!substituted) return 0;
  const config::Findings containers = config::CheckContainers(*substituted, &*document);
  const config::Findings variables =
      config::CheckVariables(*substituted, *document, vars ? *vars : none);
  // validate's way: the file's parse keeps its shape only once the text is
  // filled in, and places the same findings.
  {
    base::Expected<config::Document> shaped = config::ParseDocument(text);
    const std::vector<bool> used = config::UsedVariables(*shaped, vars ? *vars : none);
    base::Expected<config::Document> filled =
        config::SubstituteKeepingShape(*shaped, vars ? *vars : none);
    // Must hold before filled is dereferenced: the same variables went through the other
    // substitution without an error.
    fuzz::Expect(filled.ok(), "substitution fails only with the whole document");
    // Line and column are part of the compared text, so a finding that merely moves aborts the run
    // too.
    fuzz::Expect(Shown(config::CheckContainers(*filled, &*shaped)) == Shown(containers) &&
                     Shown(config::CheckVariables(*filled, *shaped, vars ? *vars : none, used)) ==
                         Shown(variables),
                 "a document that kept its shape only places findings elsewhere");
  }
  for (const auto& entry : config::ContainerEntries(*substituted, &*document)) {
    (void)config::FieldPlace(entry, "ports");
  }
  if (base::Expected<base::StringList> names = config::ListContainerNames(*substituted)) {
    for (const auto& name : *names) {
      config::ContainerTexts texts;
      // Reads the container with its large values going into texts; the plain reading that follows
      // is the reference for both outcome and values.
      base::Expected<config::ContainerDefinition> apart =
          config::ReadContainerDefinition(*substituted, name, texts);
      if (auto c = config::ReadContainerDefinition(*substituted, name)) {
        (void)config::DescribeContainer(*c);
        // validate's reading, with the large values left in the document.
        fuzz::Expect(apart && config::TextsOf(*apart) == config::ContainerTexts{} &&
                         texts == config::TextsOf(*c),
                     "the values read apart differ from the definition's");
      } else {
        // Both readings must fail together and with the same error.
        fuzz::Expect(!apart && apart.error() == c.error(), "reading apart fails otherwise");
      }
    }
  }
  return 0;
}
