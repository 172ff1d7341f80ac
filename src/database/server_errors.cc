#include "database/server_errors.h"

#include <array>
#include <utility>

namespace quorvan {

ErrorKind kindOfSqlState(std::string_view code) {
  // Whole codes first, then the class (the first two characters).
  static constexpr std::array<std::pair<std::string_view, ErrorKind>, 10> kCodes{{
      {"25006", ErrorKind::kReadOnly},    // read_only_sql_transaction: a standby
      {"40001", ErrorKind::kConflict},    // serialization_failure
      {"40P01", ErrorKind::kConflict},    // deadlock_detected
      {"55P03", ErrorKind::kConflict},    // lock_not_available
      {"23505", ErrorKind::kConflict},    // unique_violation: someone added it meanwhile
      {"42P06", ErrorKind::kConflict},    // duplicate_schema
      {"42P07", ErrorKind::kConflict},    // duplicate_table
      {"42710", ErrorKind::kConflict},    // duplicate_object
      {"53100", ErrorKind::kNoSpace},     // disk_full
      {"3D000", ErrorKind::kNotFound},    // invalid_catalog_name: no such database
  }};
  static constexpr std::array<std::pair<std::string_view, ErrorKind>, 9> kClasses{{
      {"23", ErrorKind::kInvalid},     // integrity constraints: a field past its capacity
      {"22", ErrorKind::kInvalid},     // data exceptions: bytes that are not UTF-8
      {"28", ErrorKind::kPermission},  // authorization
      {"42", ErrorKind::kInvalid},     // syntax or access rule; 42501 below
      {"3F", ErrorKind::kNotFound},    // invalid_schema_name
      {"53", ErrorKind::kLimit},       // insufficient resources
      {"54", ErrorKind::kLimit},       // program limits
      {"XX", ErrorKind::kDamaged},     // internal errors: data_corrupted, index_corrupted
      {"08", ErrorKind::kIo},          // connection exceptions
  }};
  if (code == "42501") return ErrorKind::kPermission;  // insufficient_privilege
  if (code == "42P01") return ErrorKind::kNotFound;    // undefined_table
  for (const auto& [known, kind] : kCodes)
    if (code == known) return kind;
  for (const auto& [known, kind] : kClasses)
    if (code.substr(0, 2) == known) return kind;
  return ErrorKind::kIo;
}

}  // namespace quorvan
