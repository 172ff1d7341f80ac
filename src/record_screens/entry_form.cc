#include "record_screens/entry_form.h"

#include <string>

namespace quorvan {

bool askField(Console& console, studentRecord& c, const Field& field) {
  console.write("\t\t\t\t");
  console.write(field.prompt);
  console.flushInput();
  std::string text;
  // The field's width is enough to cut the text as storeField does.
  if (field.read == FieldRead::kToken) {
    if (!console.readToken(text, field.width)) return false;
  } else {
    const LineRead read = console.readLine(text, field.width);
    if (read == LineRead::kEnd) return false;
    if (read == LineRead::kEmpty) return true;
  }
  storeField(c, field, text);
  return true;
}

void formHeading(Console& console) {
  console.write(" ");
  console.newlines(1);
  for (int i = 0; i < 3; ++i) {
    console.write("\t\t\t\t");
    console.newlines(1);
  }
  console.newlines(4);
  console.write("\t\t\t\tEnter The Information Below: ");
  console.newlines(2);
}

bool askFullName(Console& console, std::string& name) {
  console.newlines(20);
  console.write("\t\t\t\t\t");
  console.flushInput();
  console.write("Enter Full Name: ");
  return readName(console, name);
}

bool readName(Console& console, std::string& name) {
  name.clear();
  // As much as askField keeps: enough to cut it as storeField does.
  return console.readLine(name, kFullNameField.width) != LineRead::kEnd;
}

}  // namespace quorvan
