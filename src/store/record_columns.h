// The record's fields as the columns of the table "records": each named by
// the snake_case of its JSON key (full_name, class_name, roll_no...), held
// to the field's capacity (its width less the terminating zero), Full Name
// indexed for the searches by name.
#pragma once

#include <string>
#include <vector>

#include "database/register_tables.h"

namespace quorvan {

std::vector<TextColumn> recordColumns();
// The tables of the register in `schema`.
RegisterTables registerTablesIn(std::string schema);

}  // namespace quorvan
