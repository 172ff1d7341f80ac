#include "settings/settings_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"
#include "settings/login_entry.h"

namespace quorvan {

Status writeLoginSettings(const std::string& folder, const LoginSettings& settings) {
  const std::string target = folder + "/" + std::string(kLoginSettingsFile);
  const std::string temp = target + ".tmp";
  // Never a login that could not be typed at the login.
  const std::string fault = loginEntryFault(settings.user, "user name");
  if (!fault.empty()) return Status::Failure("write " + target, fault);
  const std::string text = formatLoginSettings(settings);

  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return Status::FromErrno("remove " + temp, errno);
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) return Status::FromErrno("create " + temp, errno);
  auto fail = [&](const char* what) {
    const int err = errno;
    ::unlink(temp.c_str());
    return Status::FromErrno(what + (" " + temp), err);
  };
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("write");
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail("sync");
  fd.reset();
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail("rename");
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid() || ::fsync(dir.get()) != 0) return Status::FromErrno("sync " + folder, errno);
  return Status::Ok();
}

}  // namespace quorvan
