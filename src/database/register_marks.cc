#include "database/register_marks.h"

#include <cstdlib>

namespace quorvan {

namespace {

std::string table(std::string_view schema, std::string_view name) {
  return "\"" + std::string(schema) + "\"." + std::string(name);
}

Status ran(Result<QueryResult> r) { return r.ok() ? Status::Ok() : r.status(); }

}  // namespace

Result<RegisterMarks> readRegisterMarks(Transaction& transaction, std::string_view schema) {
  const std::string start = table(schema, "history_start"), moved = table(schema, "moved_out");
  // One look at the catalog; a register made in the database has neither
  // table, and costs no more.
  Result<QueryResult> there =
      transaction.run("SELECT to_regclass($1) IS NOT NULL, to_regclass($2) IS NOT NULL", {start, moved});
  if (!there.ok()) return there.status();
  RegisterMarks marks;
  if (there->rows() != 1) return marks;
  // The table's being there is the mark: it is read without a right to
  // select from it, which an office's user need not have.
  if (there->text(0, 1) == "t") marks.movedOut = true;
  if (there->text(0, 0) != "t") return marks;
  Result<QueryResult> r = transaction.run("SELECT max(next_change) FROM " + start);
  if (!r.ok()) return r.status();
  if (r->rows() == 1 && !r->isNull(0, 0))
    marks.nextChange = static_cast<uint64_t>(std::strtoull(std::string(r->text(0, 0)).c_str(), nullptr, 10));
  return marks;
}

Status movedOutRefusal(std::string what) {
  return Status::Failure(ErrorKind::kConflict, std::move(what),
                         "the register was moved out of the database into a folder (quorvan-records move "
                         "--to-folder): work on it there, in the folder whose database.conf became "
                         "database.conf.moved");
}

Status markMovedOut(Transaction& transaction, std::string_view schema) {
  const std::string moved = table(schema, "moved_out");
  Status s = ran(transaction.run("CREATE TABLE IF NOT EXISTS " + moved + " (moved timestamptz NOT NULL)"));
  if (s.ok()) s = ran(transaction.run("INSERT INTO " + moved + " (moved) VALUES (now())"));
  return s;
}

Status unmarkMovedOut(Transaction& transaction, std::string_view schema) {
  return ran(transaction.run("DROP TABLE IF EXISTS " + table(schema, "moved_out")));
}

}  // namespace quorvan
