// The name whose presence in a register's folder says that the register is
// kept in a database, not in data.txt: the folder's writers and the
// database's connection both go by it.
#pragma once

#include <string_view>

namespace quorvan {

inline constexpr std::string_view kDatabaseConfFile = "database.conf";

}  // namespace quorvan
