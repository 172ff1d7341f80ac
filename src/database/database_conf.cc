/*
 * Turns the text of a register's configuration into a DatabaseConf, refusing it at the first thing
 * wrong. loadDatabaseConf checks the name, reads the file, checks its owner and mode, and hands
 * the text to parseDatabaseConf, which goes through it line by line and lets libpq judge the
 * connection string. That parse also sets holdsPassword, so the check of who may read the file has
 * to come last. Failures inside the text carry a line number; the loader adds the file's name to
 * them.
 */
#include "database/database_conf.h"

#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/trim_blanks.h"
#include "files/own_files.h"
#include "files/read_file.h"

namespace quorvan {

namespace {

constexpr size_t kMaxConfBytes = 64 * 1024;

Status malformed(size_t line, std::string_view what) {
  return Status::Failure(ErrorKind::kInvalid, "parse", "line " + std::to_string(line) + ": " + std::string(what));
}

// libpq's own reading of the connection string or URI: whatever it accepts
// is what the connection will use. Sets `password` when one is given.
Status checkConnection(const std::string& conninfo, size_t line, bool& password) {
  // PQconninfoParse contacts no server. On failure it returns null and may leave a message of its
  // own to be freed with PQfreemem; a null message means that memory ran out.
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (options == nullptr) {
    std::string reason = error == nullptr ? "out of memory" : error;
    if (error != nullptr) PQfreemem(error);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    return malformed(line, "the connection cannot be read: " + reason);
  }
  // libpq returns every option it knows, ended by a null keyword, so an option that was not given
  // is told by its null value. An empty password counts as none.
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o)
    if (std::string_view(o->keyword) == "password" && o->val != nullptr && *o->val != 0) password = true;
  PQconninfoFree(options);
  return Status::Ok();
}

Status refused(ErrorKind kind, std::string reason) {
  return Status::Failure(kind, "check " + std::string(kDatabaseConfFile), std::move(reason));
}

}  // namespace

bool isSchemaName(std::string_view name) {
  // 63 bytes is the longest name PostgreSQL keeps by default; it cuts a longer one, and two
  // schemas could then become one.
  if (name.empty() || name.size() > 63 || name.starts_with("pg_")) return false;
  if (name[0] >= '0' && name[0] <= '9') return false;
  for (const char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

Result<DatabaseConf> parseDatabaseConf(std::string_view text) {
  DatabaseConf conf;
  bool haveConnection = false, haveSchema = false;
  size_t lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    const size_t nl = text.find('\n');
    const std::string_view line = trimBlanks(text.substr(0, nl));
    // Without a newline the rest is the last line, and the empty view ends the loop.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.empty() || line[0] == '#') continue;

    // The first "=" splits the line, so "connection = host=db port=5432" gives the key
    // "connection" and the value "host=db port=5432".
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return malformed(lineNo, "expected \"key = value\"");
    const std::string_view key = trimBlanks(line.substr(0, eq));
    const std::string_view value = trimBlanks(line.substr(eq + 1));
    if (key == "connection") {
      if (haveConnection) return malformed(lineNo, "\"connection\" is given twice");
      if (value.empty()) return malformed(lineNo, "\"connection\" has no value");
      conf.connection = value;
      if (Status s = checkConnection(conf.connection, lineNo, conf.holdsPassword); !s.ok()) return s;
      haveConnection = true;
    } else if (key == "schema") {
      if (haveSchema) return malformed(lineNo, "\"schema\" is given twice");
      // An empty value is refused here too, as isSchemaName takes no empty name.
      if (!isSchemaName(value))
        return malformed(lineNo, "the schema \"" + std::string(value) +
                                     "\" is not a name of a-z, 0-9 and _ (at most 63, not starting with a digit or pg_)");
      conf.schema = value;
      haveSchema = true;
    } else {
      return malformed(lineNo, "unknown key \"" + std::string(key) + "\"");
    }
  }
  if (!haveConnection) return Status::Failure(ErrorKind::kInvalid, "parse", "no \"connection\" line");
  return conf;
}

Result<DatabaseConf> loadDatabaseConf(FileSystem& fs, std::string_view name) {
  // A link is the owner's word as much as a file: another user's link is
  // refused before it is followed.
  if (Status s = checkOwnName(fs, name); !s.ok()) return s;
  FileInfo info;
  Result<std::string> text = readWholeFile(fs, name, kMaxConfBytes, &info);
  if (!text.ok()) return Status(text.status()).about(name);
  if (Status s = checkOwnFile(name, info); !s.ok()) return s;
  Result<DatabaseConf> conf = parseDatabaseConf(*text);
  if (!conf.ok()) return Status(conf.status()).about(name);
  // Mode 0640 with a password is refused, 0600 passes; without a password both do.
  if (conf->holdsPassword && (info.mode & (S_IRGRP | S_IROTH)) != 0)
    return refused(ErrorKind::kPermission, std::string(name) +
                                               " holds a password and group or others can read it: chmod go-r " +
                                               std::string(name) + ", or keep the password in ~/.pgpass or a service file");
  return conf;
}

}  // namespace quorvan
