// "database.conf" in a register's folder makes it a register in PostgreSQL:
//
//   # The office's register
//   connection = host=db.school port=5432 dbname=school user=office1
//   schema = north
//
// `connection` is a libpq connection string or URI (a service name, several
// hosts with target_session_attrs=read-write...), everything after the first
// "=" of its line; `schema` names the PostgreSQL schema that holds this
// register's tables, so several registers can share one database. Blank
// lines and lines starting with # are ignored; each key at most once.
//
// It is refused as the register's other files are when another user owns it
// or others may write it (a planted one would send the records elsewhere),
// and when it holds a password that group or others may read: a password
// belongs in ~/.pgpass or a service file.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"
#include "files/database_conf_name.h"
#include "files/file_system.h"

namespace quorvan {

inline constexpr std::string_view kDefaultSchema = "quorvan";

struct DatabaseConf {
  std::string connection;
  std::string schema{kDefaultSchema};
  bool holdsPassword = false;  // a password= key or a URI's password
};

// Whether `name` can name a register's schema: 1 to 63 bytes of a-z, 0-9
// and _, not starting with a digit, and not "pg_..." (the server's own). Such
// a name needs no quoting in psql or in a report's SQL.
bool isSchemaName(std::string_view name);

// Parses the file's text. A failure (kInvalid) says what is wrong and on
// which line; a connection string libpq cannot read is refused with
// libpq's reason.
Result<DatabaseConf> parseDatabaseConf(std::string_view text);

// Reads `name` of the folder of `fs`, checks whose it is (the user's or
// root's, not writable by others: kNotOurs; a symbolic link of another
// user's is refused as well, before it is followed), parses it, and refuses a
// password that group or others may read (kPermission). No such file:
// kNotFound, a register without a database.
Result<DatabaseConf> loadDatabaseConf(FileSystem& fs, std::string_view name = kDatabaseConfFile);

}  // namespace quorvan
