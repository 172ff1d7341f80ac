// The field prompts shared by the entry form (add) and the re-entry form (rec).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "console/console.h"
#include "register/student_record.h"

namespace quorvan {

struct FieldPrompt {
  std::string_view text;
  FieldSpec field;
  bool token;  // read as one word; otherwise the whole line
};

inline constexpr FieldPrompt kIdPrompt{"Enter ID        :  ", {0, 15}, true};
// Every field after the ID, in the order both forms ask them.
inline constexpr std::array<FieldPrompt, 7> kFormPrompts{{
    {"Full Name       :  ", {15, 30}, false},
    {"Class           :  ", {45, 10}, false},
    {"Branch          :  ", {55, 35}, false},
    {"Address         :  ", {90, 50}, false},
    {"Email Address   :  ", {140, 30}, false},
    {"Roll No.        :  ", {170, 15}, true},
    {"Phone No.       :  ", {185, 15}, true},
}};

// Writes the indent and the prompt, discards pending input and reads the
// field into `c`: a word that does not fit is cut at the field's capacity, an
// empty line keeps what the field held. Returns false at end of input.
[[nodiscard]] bool askField(Console& console, studentRecord& c, const FieldPrompt& prompt);

// The heading both forms start with: a blank line block and
// "Enter The Information Below: ".
void formHeading(Console& console);

// The prompt of search and modify on a blank screen: 20 line feeds, then
// "Enter Full Name: ", then the name read as readName does.
[[nodiscard]] bool askFullName(Console& console, std::string& name);

// Reads the Full Name that search, modify and delete look for: the whole line,
// however long, keeping as many bytes as the field is wide (a name that long
// matches nothing, and is never cut down into a match). Enter alone leaves it
// empty. False at end of input.
[[nodiscard]] bool readName(Console& console, std::string& name);

}  // namespace quorvan
