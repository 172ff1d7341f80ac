// Where a screen hands control next.
#pragma once

namespace quorvan {

// kQuit ends the run: the exit screen, the forced exit, or the end of console
// input.
enum class Next { kMenu, kQuit };

}  // namespace quorvan
