// The names of a CSV's columns as people write them: any case, blanks
// around them, in any order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvan {

// The field (of kFields) a header names, its case and the blanks around it
// aside: "full name" and " EMAIL ADDRESS " name Full Name and Email Address.
std::optional<size_t> fieldByColumn(std::string_view header);

// Whether a header is "Record", the column of record numbers a listing puts
// first, read as fieldByColumn reads names.
bool isRecordColumn(std::string_view header);

// "accepted columns: ID, Full Name, ..., Phone No.", every field's column in
// record order.
std::string acceptedColumns();

// A count with its noun, read as English: "1 column", "2 columns".
std::string counted(uint64_t n, std::string_view noun);

}  // namespace quorvan
