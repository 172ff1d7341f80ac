// Command-line options in GNU style through getopt_long: "--opt=value" and
// "--opt value", "-h", "--" to end the options.
#pragma once

#include <getopt.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "exchange/record_format.h"
#include "tool.h"

namespace quorvan::records {

inline constexpr int kHelpOption = 'h';

// Parses the command's options: `handle` gets each option's code and value
// (nullptr when it takes none) and returns an error message or "". Leaves the
// arguments that are not options in `operands`. Returns nothing when the
// command is to run, or the exit status to end with (help shown, or a usage
// error).
std::optional<int> parseOptions(Tool& tool, Args& args, const std::vector<option>& longOptions,
                 const std::function<std::string(int, const char*)>& handle, std::vector<std::string>& operands);

// The value of --format, limited to `allowed`.
std::string parseLayout(const char* value, std::initializer_list<Layout> allowed, std::optional<Layout>& layout);

// The usage text.
extern const char* const kUsage;

}  // namespace quorvan::records
