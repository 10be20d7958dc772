// Documents, definitions and messages that tests of several modules share.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "config/definitions.h"
#include "config/document.h"

namespace marvik::config::fixtures {

// Why CheckName refuses a container or pod name: podman's name rule.
inline const std::string kNameRule =
    "it must not be empty, \".\" or \"..\" and must not contain \"/\"; it must begin with a "
    "letter or a digit and hold only letters, digits, \"_\", \".\" and \"-\"";

// The parsed text; a parse error fails the test.
inline Document Parse(const std::string& text) {
  base::Expected<Document> document = ParseDocument(text);
  EXPECT_TRUE(document) << document.error();
  return document ? *document : Document{};
}

// A container that sets every field.
inline ContainerDefinition RichContainer() {
  ContainerDefinition c;
  c.name = "web";
  c.image = "registry.example.com/web:1";
  c.serviceArgs = "httpd -f -p 8080";
  c.podmanArgs = "--memory=1g --userns=keep-id  --network=host --network=other";
  c.autoUpdate = true;
  c.env = {{"db_host", "x"}, {"Port", "0080"}};
  c.secrets = {"s1", "s2"};
  c.volumes = {"/srv/app:/data:Z"};
  c.capAdd = {"NET_ADMIN"};
  c.ports = {"8080:80", "443:443"};
  return c;
}

}  // namespace marvik::config::fixtures
