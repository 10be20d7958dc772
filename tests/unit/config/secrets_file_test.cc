/*
 * Tests the path of a secrets file from its permissions to its values: who may own it and with
 * which mode, how its YAML becomes named texts, and what is said when either is refused. The
 * access rule runs on hand-made stat records and the parser on plain strings, so neither needs a
 * file. The fixture then joins the two through ReadSecretsFile with real files, a link, a folder
 * and standard input. Throughout, an error names a place or a path but not a secret's value.
 */
#include "config/secrets_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace marvik::config {
namespace {

// Handed to the check as the reading account, so the cases for foreign owners work whichever user
// runs the tests.
constexpr uid_t kAccount = 1000;

TEST(SecretsFileAccess, OnlyTheAccountsOwnFileWithNoRightsForGroupOrOthers) {
  struct Case {
    mode_t mode;
    uid_t owner;
    const char* error;  // "" when the file may be read
  };
  // The owner's own bits do not matter, so 0700 passes. A single bit for group or others is enough
  // to refuse: 0610 gives group no more than execute.
  const Case cases[] = {
      {0600, kAccount, ""},
      {0400, kAccount, ""},
      {0700, kAccount, ""},
      {0640, kAccount, "its permissions 0640 give group or others access"},
      {0604, kAccount, "its permissions 0604 give group or others access"},
      {0610, kAccount, "its permissions 0610 give group or others access"},
      {0601, kAccount, "its permissions 0601 give group or others access"},
      {0600, 0, "it belongs to user id 0, not to this account (user id 1000)"},
      {0600, 1001, "it belongs to user id 1001, not to this account (user id 1000)"},
  };
  for (const Case& c : cases) {
    struct stat file {};
    // The type bits make the record a regular file, so that mode and owner are all that differs
    // between cases.
    file.st_mode = S_IFREG | c.mode;
    file.st_uid = c.owner;
    const base::Status status = CheckSecretsFileAccess("s.yaml", file, kAccount);
    if (*c.error == '\0') {
      EXPECT_TRUE(status) << std::oct << c.mode << ": " << status.error();
    } else {
      // Must stop here on success, as the lines below read the error.
      ASSERT_FALSE(status) << std::oct << c.mode;
      EXPECT_EQ(status.error().rfind("Secrets file s.yaml is refused: ", 0), 0u) << status.error();
      EXPECT_NE(status.error().find(c.error), std::string::npos) << status.error();
    }
  }
}

TEST(SecretValues, TextsByNameInTheFilesOrder) {
  // The values show that texts stay texts: the YAML escape becomes UTF-8, 0123 is not read as an
  // octal number, and the block after "|" keeps both of its line ends.
  base::Expected<SecretValues> values = ParseSecretValues(
      "db_pw: \"p\\u00e4ss word\"\npin: 0123\nkey: |\n  line one\n  line two\nflag: 'true'\n");
  ASSERT_TRUE(values) << values.error();
  const base::StringMap want = {{"db_pw", "p\xC3\xA4ss word"},
                                {"pin", "0123"},
                                {"key", "line one\nline two\n"},
                                {"flag", "true"}};
  EXPECT_EQ(values->entries, want);
  ASSERT_NE(values->Find("pin"), nullptr);
  EXPECT_EQ(*values->Find("pin"), "0123");
  // An unknown name gives a null pointer, so a caller has to test the result before using it.
  EXPECT_EQ(values->Find("other"), nullptr);

  // An empty file is a valid one without secrets.
  base::Expected<SecretValues> none = ParseSecretValues("");
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->entries.empty());
}

// The value in each document is "hunter2": no error may carry it.
TEST(SecretValues, WhatIsNotAMappingOfTextsNamesItsPlaceNeverAValue) {
  const std::pair<const char*, const char*> cases[] = {
      {"- hunter2\n", "line 1, column 1: a list, not a mapping"},
      {"hunter2\n", "line 1, column 1: a text, not a mapping"},
      {"pw: [hunter2]\n", "line 1, column 5: the value of secret pw must be a text, not a list"},
      {"pw:\n  x: hunter2\n",
       "line 2, column 3: the value of secret pw must be a text, not a "
       "mapping"},
      {"pw:\n", "the value of secret pw must be a text, not a null"},
      {"pw: ''\n", "line 1, column 5: the value of secret pw is empty"},
      {"[a]: hunter2\n", "line 1, column 1: a secret name must be a text, not a list"},
      {"pw: hunter2\npw: hunter2\n", "line 2, column 1: mapping key \"pw\""},
      {"pw: \"hunter2\n", "yaml: line "},
      {"pw: hunter2\n\tx: hunter2\n", "yaml: line "},
  };
  for (const auto& [text, want] : cases) {
    base::Expected<SecretValues> values = ParseSecretValues(text);
    ASSERT_FALSE(values) << text;
    // A part of the message is enough here; for the last two cases, where the YAML itself is
    // broken, only the parser's prefix is fixed.
    EXPECT_NE(values.error().find(want), std::string::npos) << values.error();
    EXPECT_EQ(values.error().find("hunter2"), std::string::npos) << values.error();
  }
}

// Gives each test a folder of its own, removed with its content afterwards, so files of the same
// name do not meet.
class SecretsFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the real name over the X's.
    char folder[] = "/tmp/marvik-secrets-test-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    dir_ = folder;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& text, mode_t mode) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // chmod. The mode is set separately because the one at creation depends on the umask.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path;
  }

  std::string dir_;
};

TEST_F(SecretsFileOnDisk, TheOpenedFileIsCheckedAndALinkLeadsToItsTarget) {
  const std::string good = Write("good.yaml", "pw: hunter2\n", 0600);
  base::Expected<SecretValues> values = ReadSecretsFile(good);
  ASSERT_TRUE(values) << values.error();
  EXPECT_EQ(values->entries, (base::StringMap{{"pw", "hunter2"}}));

  const std::string open = Write("open.yaml", "pw: hunter2\n", 0644);
  const std::string link = dir_ + "/link.yaml";
  // The link points at the file with mode 0644. The refusal must show that mode, the target's,
  // under the path that was asked for, the link's.
  ASSERT_EQ(::symlink(open.c_str(), link.c_str()), 0);
  for (const std::string& path : {open, link}) {
    base::Expected<SecretValues> refused = ReadSecretsFile(path);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error(), "Secrets file " + path +
                                   " is refused: its permissions 0644 give group or others "
                                   "access; only its owner may have any");
  }

  base::Expected<SecretValues> folder = ReadSecretsFile(dir_);
  // A folder can be opened for reading, so it takes a check of the file type to refuse it.
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Secrets file " + dir_ + " is refused: not a regular file or a pipe");

  base::Expected<SecretValues> missing = ReadSecretsFile(dir_ + "/none.yaml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "Cannot read secrets file: open " + dir_ + "/none.yaml: no such file or directory");
}

TEST_F(SecretsFileOnDisk, StandardInputFromAnUnnamedPipeOrACheckedFile) {
  // Kept so that standard input can be put back; the tests that follow share this process.
  const int saved = ::dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  // The 12 bytes fit in the pipe's buffer, so writing before anyone reads does not block. The
  // write end is closed next, as the reader would otherwise wait for an end of input that never
  // comes.
  ASSERT_EQ(::write(pipe[1], "pw: hunter2\n", 12), 12);
  ::close(pipe[1]);
  ::dup2(pipe[0], STDIN_FILENO);
  ::close(pipe[0]);
  base::Expected<SecretValues> piped = ReadSecretsFile("-");

  const std::string open = Write("open.yaml", "pw: hunter2\n", 0640);
  const int file = ::open(open.c_str(), O_RDONLY);
  ::dup2(file, STDIN_FILENO);
  ::close(file);
  // Standard input is now a regular file open to its group, and the rule for files applies to it
  // although no path was given.
  base::Expected<SecretValues> redirected = ReadSecretsFile("-");
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);

  // The results are checked only after standard input is restored: a failing ASSERT leaves the
  // test at once and would skip that step.
  ASSERT_TRUE(piped) << piped.error();
  EXPECT_EQ(piped->entries, (base::StringMap{{"pw", "hunter2"}}));
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error(),
            "Secrets file - (standard input) is refused: its permissions 0640 give group or "
            "others access; only its owner may have any");
}

}  // namespace
}  // namespace marvik::config
