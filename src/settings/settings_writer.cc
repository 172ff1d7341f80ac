#include "settings/settings_writer.h"

#include <cerrno>
#include <string>

#include "files/file_replacement.h"
#include "settings/login_entry.h"

namespace quorvan {

// The replacement of login.conf, through "login.conf.tmp".
class SettingsReplacement final : public FileReplacement {
 public:
  explicit SettingsReplacement(FileSystem& fs)
      : FileReplacement(fs, kLoginSettingsFile, std::string(kLoginSettingsFile) + ".tmp") {}
};

namespace {

// login.conf holds the password's hash: only its owner may read it.
constexpr mode_t kLoginSettingsMode = 0600;

}  // namespace

Outcome writeLoginSettings(FileSystem& fs, const LoginSettings& settings) {
  const std::string target(kLoginSettingsFile);
  // Never a login that could not be typed at the login.
  const std::string fault = loginEntryFault(settings.user, "user name");
  if (!fault.empty()) return Outcome::NotDone(Status::Failure("write " + target, fault));
  const std::string text = formatLoginSettings(settings);
  // The operator who reads the file at login must stay able to.
  Result<FileInfo> old = fs.lstat(target);
  if (!old.ok() && !old.status().isNotFound()) return Outcome::NotDone(old.status());
  const bool keepOwner = old.ok() && old->type == FileType::kRegular;

  SettingsReplacement temp(fs);
  Status s = temp.create(kLoginSettingsMode, keepOwner ? &*old : nullptr);
  if (s.ok()) s = temp.append(text.data(), text.size());
  return s.ok() ? temp.commit() : Outcome::NotDone(s);
}

}  // namespace quorvan
