// What the entry form (add) and the re-entry form (rec) share: the heading,
// the field prompts, and the Full Name prompt of search, modify and delete.
#pragma once

#include <string>
#include <string_view>

#include "console/console.h"
#include "register/fields.h"

namespace quorvan {

// Writes the indent and the field's prompt, discards pending input and reads
// the field into `c` as its read kind says: a word that does not fit is cut at
// the field's capacity, an empty line keeps what the field held. Returns false
// at end of input.
[[nodiscard]] bool askField(Console& console, studentRecord& c, const Field& field);

// The heading both forms start with: a blank line block and
// "Enter The Information Below: ".
void formHeading(Console& console);

// The prompt of search and modify on a blank screen: 20 line feeds, then
// "Enter Full Name: ", then the name read as readName does.
[[nodiscard]] bool askFullName(Console& console, std::string& name);

// Reads the Full Name that search, modify and delete look for: the whole line,
// however long, keeping as many bytes as the field is wide, as the add form
// reads it (nameMatches cuts it as the add form stores it). Enter alone leaves
// it empty. False at end of input.
[[nodiscard]] bool readName(Console& console, std::string& name);

}  // namespace quorvan
