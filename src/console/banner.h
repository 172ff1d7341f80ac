// The program's banner, the date line and the title block over the menu.
#pragma once

#include "console/console.h"

namespace quorvan {

// Three rows: the name between bars, a rule of hyphens above and below.
void banner(Console& console);
// 3 line feeds and "Date:DD/MM/YYYY", today's local date.
void date(Console& console);
// 3 line feeds, a tab line, the banner, 2 line feeds and an indent of four
// tabs for the text that follows.
void title(Console& console);

}  // namespace quorvan
