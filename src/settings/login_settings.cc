/*
 * Turns login.conf into a user name and a password hash, and formats the two back into the same
 * text. Loading reads the file up to a size limit, checks its owner and mode, and parses it only
 * when that check passes. The parser stops at the first fault, so the caller gets both settings or
 * one error.
 */
#include "settings/login_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/trim_blanks.h"
#include "files/read_file.h"
#include "settings/login_entry.h"
#include "settings/password_hash.h"

namespace quorvan {

namespace {

constexpr size_t kMaxSettingsBytes = 64 * 1024;

Status malformed(size_t line, std::string_view what) {
  return Status::Failure("parse", "line " + std::to_string(line) + ": " + std::string(what));
}

}  // namespace

Result<LoginSettings> parseLoginSettings(std::string_view text) {
  LoginSettings settings;
  bool haveUser = false;
  bool havePassword = false;
  size_t lineNo = 0;
  while (!text.empty()) {
    // Counted before blank and comment lines are skipped, so the number in a message is the line's
    // place in the file.
    ++lineNo;
    const size_t nl = text.find('\n');
    const std::string_view raw = text.substr(0, nl);
    // The last line may lack its line feed: "a=1\nb=2" leaves "b=2" after the first pass and
    // nothing after the second.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    const std::string_view line = trimBlanks(raw);
    if (line.empty() || line[0] == '#') continue;

    // Only the first "=" splits the line, so a value may hold more of them: "user = a=b" gives the
    // value "a=b".
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return malformed(lineNo, "expected \"key = value\"");
    const std::string_view key = trimBlanks(line.substr(0, eq));
    const std::string_view value = trimBlanks(line.substr(eq + 1));
    if (key == "user") {
      if (haveUser) return malformed(lineNo, "\"user\" is given twice");
      const std::string fault = loginEntryFault(value, "user name");
      if (!fault.empty()) return malformed(lineNo, fault);
      settings.user = value;
      haveUser = true;
    } else if (key == "password") {
      if (havePassword) return malformed(lineNo, "\"password\" is given twice");
      const std::string fault = hashFault(value);
      if (!fault.empty()) return malformed(lineNo, fault);
      settings.passwordHash = value;
      havePassword = true;
    } else {
      return malformed(lineNo, "unknown key \"" + std::string(key) + "\"");
    }
  }
  if (!haveUser) return Status::Failure("parse", "no \"user\" line");
  if (!havePassword) return Status::Failure("parse", "no \"password\" line");
  return settings;
}

// Read permission is not looked at: mode 0644 passes, 0664 fails on the group's write bit.
Status checkSettingsFile(const FileInfo& info, uid_t user) {
  // Anyone else who may change the file could let himself in.
  if ((info.mode & (S_IWGRP | S_IWOTH)) != 0)
    return Status::Failure("check", "group or others may write it (chmod go-w)");
  if (info.owner != user && info.owner != 0)
    return Status::Failure("check", "its owner (uid " + std::to_string(info.owner) +
                                        ") is neither you nor root");
  return Status::Ok();
}

Result<LoginSettings> loadLoginSettings(FileSystem& fs, std::string_view name) {
  FileInfo info;
  Result<std::string> text = readWholeFile(fs, name, kMaxSettingsBytes, &info);
  if (!text.ok()) return text.status();
  const Status trusted = checkSettingsFile(info, ::getuid());
  if (!trusted.ok()) return trusted;
  return parseLoginSettings(*text);
}

std::string formatLoginSettings(const LoginSettings& settings) {
  return "# Quorvan login settings\nuser = " + settings.user + "\npassword = " +
         settings.passwordHash + "\n";
}

}  // namespace quorvan
