// The document as create and validate read it: parse, every check, the
// substitution of init.vars and every definition.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/checks.h"
#include "config/definitions.h"
#include "config/document.h"
#include "config/substitution.h"
#include "property.h"

using namespace marvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  base::Expected<config::Document> document =
      config::ParseDocument(text, config::FurtherDocuments::Look);
  if (!document) return 0;
  (void)config::CheckTopLevel(*document);
  (void)config::ReadInitCommands(*document);
  (void)config::ReadPodDefinition(*document);
  base::Expected<base::StringMap> vars = config::ReadInitVars(*document);
  const base::StringMap none;
  base::Expected<config::Document> substituted =
      config::SubstituteConfigVariables(text, vars ? *vars : none, *document);
  if (!substituted) return 0;
  (void)config::CheckContainers(*substituted, &*document);
  (void)config::CheckVariables(*substituted, *document, vars ? *vars : none);
  for (const auto& entry : config::ContainerEntries(*substituted, &*document)) {
    (void)config::FieldPlace(entry, "ports");
  }
  if (base::Expected<base::StringList> names = config::ListContainerNames(*substituted)) {
    for (const auto& name : *names) {
      config::EnvView env;
      base::Expected<config::ContainerDefinition> apart =
          config::ReadContainerDefinition(*substituted, name, env);
      if (auto c = config::ReadContainerDefinition(*substituted, name)) {
        (void)config::DescribeContainer(*c);
        // validate's reading, with the env entries left in the document.
        fuzz::Expect(apart && apart->env.empty() && env == config::ViewOf(c->env),
                     "the env entries read apart differ from the definition's");
      } else {
        fuzz::Expect(!apart && apart.error() == c.error(), "reading apart fails otherwise");
      }
    }
  }
  return 0;
}
