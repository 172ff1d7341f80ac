// database.conf's lines and the rules for whose it is, the text the database
// takes, and the kinds of the server's errors: what needs no server.
#include "database/database_conf.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "database/server_errors.h"
#include "database/utf8_text.h"
#include "support/fakes.h"

namespace quorvan::testing {
namespace {

TEST(DatabaseConf, LinesAreReadOrRefusedNamingTheLine) {
  const struct {
    std::string text;
    std::string reason;  // empty: read
    std::string connection = "";
    std::string schema = "quorvan";
    bool password = false;
  } cases[] = {
      {"connection = host=db.school port=5432 dbname=school user=office1\n", "",
       "host=db.school port=5432 dbname=school user=office1"},
      {"# The office\n\n  connection =   service=school  \nschema = north_2\n", "", "service=school", "north_2"},
      {"connection = host=a,b port=5432,5433 target_session_attrs=read-write", "",
       "host=a,b port=5432,5433 target_session_attrs=read-write"},
      {"connection = host=db password=secret\n", "", "host=db password=secret", "quorvan", true},
      {"connection = postgresql://office1:secret@db.school/school\n", "",
       "postgresql://office1:secret@db.school/school", "quorvan", true},
      {"connection = postgresql://office1@db.school/school?password=x\n", "",
       "postgresql://office1@db.school/school?password=x", "quorvan", true},
      {"connection = host=db password=''\n", "", "host=db password=''"},
      {"schema = north\n", "no \"connection\" line"},
      {"connection =\n", "line 1: \"connection\" has no value"},
      {"connection = host=db\nconnection = host=db2\n", "line 2: \"connection\" is given twice"},
      {"connection = host=db\nschema = a\nschema = b\n", "line 3: \"schema\" is given twice"},
      {"connection = colour=red\n", "line 1: the connection cannot be read: invalid connection option \"colour\""},
      {"\nconnection = host='db\n", "line 2: the connection cannot be read: unterminated quoted string in connection info string"},
      {"connection = host=db\nflavour = mild\n", "line 2: unknown key \"flavour\""},
      {"connection: host\n", "line 1: expected \"key = value\""},
  };
  for (const auto& c : cases) {
    Result<DatabaseConf> conf = parseDatabaseConf(c.text);
    if (!c.reason.empty()) {
      ASSERT_FALSE(conf.ok()) << c.text;
      EXPECT_EQ(conf.status().reason(), c.reason) << c.text;
      EXPECT_TRUE(conf.status().is(ErrorKind::kInvalid)) << c.text;
      continue;
    }
    ASSERT_TRUE(conf.ok()) << c.text << conf.status().reason();
    EXPECT_EQ(conf->connection, c.connection) << c.text;
    EXPECT_EQ(conf->schema, c.schema) << c.text;
    EXPECT_EQ(conf->holdsPassword, c.password) << c.text;
  }
}

TEST(DatabaseConf, ASchemaIsANameThatNeedsNoQuoting) {
  for (const std::string& name : std::vector<std::string>{"quorvan", "north_2", "_x", std::string(63, 'a')})
    EXPECT_TRUE(isSchemaName(name)) << name;
  for (const std::string& name : std::vector<std::string>{"", "North", "9th", "a-b", "a b", "pg_temp", "x\"y", "école", std::string(64, 'a')}) {
    EXPECT_FALSE(isSchemaName(name)) << name;
    Result<DatabaseConf> conf = parseDatabaseConf("connection = host=db\nschema = " + name + "\n");
    EXPECT_FALSE(conf.ok()) << name;
  }
}

TEST(DatabaseConf, TheFileIsTheUsersAndKeepsItsPasswordToItself) {
  const uid_t user = ::geteuid();
  const std::string plain = "connection = host=db.school dbname=school user=office1\n";
  const std::string withPassword = "connection = host=db.school dbname=school user=office1 password=secret\n";
  const std::string passwordRefused =
      "database.conf holds a password and group or others can read it: chmod go-r database.conf, or keep the "
      "password in ~/.pgpass or a service file";
  const struct {
    mode_t mode;
    bool otherOwner;
    const std::string& text;
    std::string reason;  // empty: read
    ErrorKind kind = ErrorKind::kNone;
  } cases[] = {
      {0600, false, withPassword, ""},
      {0400, false, withPassword, ""},
      {0644, false, plain, ""},
      {0664, false, plain, ""},  // an office group shares it
      {0640, false, withPassword, passwordRefused, ErrorKind::kPermission},
      {0604, false, withPassword, passwordRefused, ErrorKind::kPermission},
      {0602, false, plain, "database.conf is writable by other users", ErrorKind::kNotOurs},
      {0666, false, withPassword, "database.conf is writable by other users", ErrorKind::kNotOurs},
      {0600, true, plain, "database.conf belongs to another user", ErrorKind::kNotOurs},
  };
  for (const auto& c : cases) {
    if (c.otherOwner && user != 0) continue;  // only root can give a file away
    TempFolder folder;
    writeFile(folder.file("database.conf"), c.text);
    ASSERT_EQ(::chmod(folder.file("database.conf").c_str(), c.mode), 0);
    if (c.otherOwner) {
      ASSERT_EQ(::chown(folder.file("database.conf").c_str(), 65534, 65534), 0);
    }
    PosixFileSystem fs(folder.path());
    Result<DatabaseConf> conf = loadDatabaseConf(fs);
    if (c.reason.empty()) {
      EXPECT_TRUE(conf.ok()) << std::oct << c.mode << " " << conf.status().reason();
      continue;
    }
    ASSERT_FALSE(conf.ok()) << std::oct << c.mode;
    EXPECT_EQ(conf.status().reason(), c.reason) << std::oct << c.mode;
    EXPECT_EQ(conf.status().kind(), c.kind) << std::oct << c.mode;
  }

  if (user == 0) {
    // Another user's link to a file of the user's own: the link is refused.
    TempFolder folder;
    writeFile(folder.file("own.conf"), plain);
    ASSERT_EQ(::symlink("own.conf", folder.file("database.conf").c_str()), 0);
    PosixFileSystem fs(folder.path());
    EXPECT_TRUE(loadDatabaseConf(fs).ok());
    ASSERT_EQ(::lchown(folder.file("database.conf").c_str(), 65534, 65534), 0);
    EXPECT_EQ(loadDatabaseConf(fs).status().reason(), "database.conf belongs to another user");
  }

  TempFolder empty;
  PosixFileSystem fs(empty.path());
  Result<DatabaseConf> none = loadDatabaseConf(fs);
  EXPECT_TRUE(none.status().isNotFound()) << none.status().reason();
  writeFile(empty.file("database.conf"), "connection = host=db\nschema = North\n");
  EXPECT_EQ(loadDatabaseConf(fs).status().reason().substr(0, 29), "database.conf: line 2: the sc");
}

TEST(DatabaseText, OnlyWellFormedUtf8WithoutZerosIsText) {
  const struct {
    std::string bytes;
    std::optional<size_t> bad;
  } cases[] = {
      {"", std::nullopt},
      {"Ann Smith", std::nullopt},
      {"\xc3\xa9tude \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80", std::nullopt},
      {"\xf4\x8f\xbf\xbf", std::nullopt},  // U+10FFFF, the last
      {"\xe9t\xe9", 0},                    // Latin-1, as a non-UTF-8 terminal types it
      {"ab\xc3", 2},                       // cut short
      {"\xe2\x82", 0},
      {"\xc0\xaf", 0},                     // overlong "/"
      {"\xe0\x80\xaf", 0},
      {"x\xed\xa0\x80", 1},                // a surrogate
      {"\xf4\x90\x80\x80", 0},             // past U+10FFFF
      {"\xf8\x88\x80\x80\x80", 0},
      {"\xc3\x28", 0},                     // a lead without its continuation
      {"\x80", 0},
      {std::string("ab\0c", 4), 2},        // text cannot hold a zero
      {"\xf0\x9f\x98\x80x\xff", 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(firstNonUtf8Byte(c.bytes), c.bad) << c.bytes;
  }
}

TEST(DatabaseErrors, TheKindComesFromTheSqlState) {
  const struct {
    std::string_view code;
    ErrorKind kind;
  } cases[] = {
      {"25006", ErrorKind::kReadOnly},  {"40001", ErrorKind::kConflict},   {"40P01", ErrorKind::kConflict},
      {"23505", ErrorKind::kConflict},  {"23514", ErrorKind::kInvalid},    {"22021", ErrorKind::kInvalid},
      {"53100", ErrorKind::kNoSpace},   {"53200", ErrorKind::kLimit},      {"42501", ErrorKind::kPermission},
      {"28P01", ErrorKind::kPermission}, {"42P01", ErrorKind::kNotFound},  {"3D000", ErrorKind::kNotFound},
      {"3F000", ErrorKind::kNotFound},  {"42601", ErrorKind::kInvalid},    {"XX001", ErrorKind::kDamaged},
      {"57P01", ErrorKind::kIo},        {"08006", ErrorKind::kIo},         {"", ErrorKind::kIo},
  };
  for (const auto& c : cases) EXPECT_EQ(kindOfSqlState(c.code), c.kind) << c.code;
}

}  // namespace
}  // namespace quorvan::testing
