/*
 * Prompts for one field of a record and stores the answer at that field's byte offset, and reads
 * the name to look for.
 */
#include "records/entry_form.h"

#include <string>

namespace quorvan {

bool askField(Console& console, studentRecord& c, const FieldPrompt& prompt) {
  console.write("\t\t\t\t");
  console.write(prompt.text);
  console.flushInput();
  char* field = reinterpret_cast<char*>(&c) + prompt.field.offset;
  std::string text;
  if (prompt.token) {
    if (!console.readToken(text)) return false;
  } else {
    const LineRead read = console.readLine(text);
    if (read == LineRead::kEnd) return false;
    // Enter alone returns before storeField, so the field keeps its old value.
    if (read == LineRead::kEmpty) return true;
  }
  storeField(field, prompt.field.width, text);
  return true;
}

bool readName(Console& console, std::string& name) {
  name.clear();
  return console.readLine(name) != LineRead::kEnd;
}

}  // namespace quorvan
