/*
 * Chooses the store by how loading database.conf ends, and opens it.
 */
#include "store/open_store.h"

#include "database/database_conf.h"
#include "store/database_store.h"
#include "store/folder_store.h"

namespace quorvan {

Result<OpenedStore> openRegisterStore(FileSystem& fs) {
  Result<DatabaseConf> conf = loadDatabaseConf(fs);
  OpenedStore opened;
  if (!conf.ok()) {
    // Only kNotFound selects the folder; any other failure goes to the caller.
    if (!conf.status().is(ErrorKind::kNotFound)) return conf.status();
    opened.store = std::make_unique<FolderStore>(fs);
    return opened;
  }
  auto database = std::make_unique<DatabaseStore>(std::move(*conf), fs.clock());
  // Must come before the move, which leaves database null.
  opened.connected = database->connect();
  opened.store = std::move(database);
  opened.inDatabase = true;
  return opened;
}

}  // namespace quorvan
