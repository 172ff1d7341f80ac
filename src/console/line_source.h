// Where console input comes from: the terminal in the program, a script in
// the tests. Input is delivered a line at a time, as a terminal does.
#pragma once

#include <string>

namespace quorvan {

class LineSource {
 public:
  virtual ~LineSource() = default;

  // Delivers the next line with its line end (the input's last line may lack
  // one). `echo` false asks a terminal not to show the typed characters while
  // still moving to the next line on Enter. Returns false at end of input.
  virtual bool readLine(std::string& line, bool echo) = 0;

  // Drops what the operator has typed ahead and not yet delivered. Only a
  // terminal does this; a pipe or file keeps its lines, so a session can be
  // scripted.
  virtual void discardTypedAhead() = 0;
};

}  // namespace quorvan
