// Console input made as it is read: text, and runs of one byte of any length
// (a line of 100 MB costs no memory). Delivered like a pipe, a line at a time
// in pieces.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "console/line_source.h"

namespace quorvan::testing {

class GeneratedInput final : public LineSource {
 public:
  GeneratedInput& text(std::string bytes);
  GeneratedInput& run(char byte, size_t count);

  size_t read(char* buffer, size_t capacity) override;
  void discardTypedAhead() override;
  void hideTyping() override {}
  void showTyping() override {}

 private:
  struct Part {
    std::string text;  // or, when empty, `count` times `byte`
    char byte = 0;
    size_t count = 0;
  };
  size_t partSize(const Part& p) const { return p.text.empty() ? p.count : p.text.size(); }

  std::vector<Part> parts_;
  size_t part_ = 0;
  size_t pos_ = 0;
  bool midLine_ = false;
};

}  // namespace quorvan::testing
