// Which store a register's folder has: a database when the folder holds a
// database.conf, else the folder itself.
#pragma once

#include <memory>

#include "base/status.h"
#include "files/file_system.h"
#include "store/register_store.h"

namespace quorvan {

struct OpenedStore {
  std::unique_ptr<RegisterStore> store;
  // For a database: the first connection's failure, if it failed (the
  // store tries again at each use).
  Status connected = Status::Ok();
  bool inDatabase = false;
};

// Reads database.conf of the folder of `fs`, when there is one, and opens
// the store. A database.conf that is refused (another user's, a password
// others may read, a line that cannot be read) is the failure.
Result<OpenedStore> openRegisterStore(FileSystem& fs);

}  // namespace quorvan
