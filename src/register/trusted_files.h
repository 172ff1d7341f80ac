// Files and folders of a register that another user could have put there or
// could change are refused (files/own_files.h): a planted "data.txt" would
// receive the operator's records, a planted journal or backup would write
// records of its own, a planted database.conf would send them elsewhere.
#pragma once

#include <array>
#include <string_view>

#include "base/status.h"
#include "files/file_system.h"
#include "files/own_files.h"
#include "register/file_names.h"

namespace quorvan {

// The names of the register's folder that every access checks by name, when
// they are there: the register, the scratch file, the modify journal, the
// history, and the settings that send the register to a database.
inline constexpr std::array<std::string_view, 5> kCheckedNames{kDataFile, kScratchFile, "journal.txt",
                                                               "history.txt", "database.conf"};
// The folder that holds the backups.
inline constexpr std::string_view kBackupFolder = "backups";

// The register's folder may not be writable by others, sticky or not:
// "the register's folder is writable by other users".
Status checkOwnFolder(FileSystem& fs);

// A folder for backups, `name` in the register's folder or a path: when it
// is there, a folder itself, not a symbolic link ("<name> is a symbolic
// link"), that passes checkOwnFile. Anything else that is not a folder fails
// as opening it as one would (ENOTDIR, what "open <name>").
Status checkBackupFolder(FileSystem& fs, std::string_view name);

// Whether `s` is a refusal of these checks (a file or folder of another
// user's, one others may write, a link for backups), whose reason says it all:
// they are failures of the kind kNotOurs.
bool isRefusedAsOthers(const Status& s);

// What every access checks before it reads or writes a record: the folder,
// kCheckedNames and the backup folder. (The access checks "data.txt" once
// more when it has it open and locked, through checkOwnFile.)
Status checkRegisterFolder(FileSystem& fs);

}  // namespace quorvan
