/*
 * Turns one --where argument into a condition appended to the caller's list, or into a message
 * that leaves the list as it was.
 */
#include "where.h"

#include "text/record_text.h"

namespace quorvan::records {

std::string addWhere(const char* value, std::vector<FieldCondition>& where) {
  const std::string text = value;
  // Only the first '=' splits: "name=a=b" seeks "a=b".
  const size_t eq = text.find('=');
  const std::optional<size_t> field = eq == std::string::npos ? std::nullopt : fieldByOption(text.substr(0, eq));
  if (!field)
    return "--where takes FIELD=TEXT, FIELD one of id, name, class, branch, address, email, roll, phone; not '" +
           escapeControls(text, true) + "'";
  where.push_back({*field, text.substr(eq + 1)});
  return {};
}

}  // namespace quorvan::records
