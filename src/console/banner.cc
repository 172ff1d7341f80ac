/*
 * Writes the fixed blocks of text at the top of a screen through the console it is given, and
 * keeps no state.
 */
#include "console/banner.h"

#include <cstdio>

namespace quorvan {

void banner(Console& console) {
  console.write("\t\t\t\t    ---------\n");
  console.write("\t\t\t\t    |QUORVAN|\n");
  console.write("\t\t\t\t    ---------\n");
}

void date(Console& console) {
  const CalendarDate d = console.today();
  char line[64];
  // Day and month are padded to two digits, the year to four: 5 March 2024 gives 05/03/2024.
  std::snprintf(line, sizeof line, "\t\t\t\t\t   Date:%02d/%02d/%04d\n", d.day, d.month, d.year);
  console.newlines(3);
  console.write(line);
}

void title(Console& console) {
  console.newlines(3);
  console.write("\t\t\t\t\t");
  console.newlines(1);
  banner(console);
  console.newlines(2);
  console.write("\t\t\t\t");
}

}  // namespace quorvan
