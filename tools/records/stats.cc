// stats: the number of records (of those chosen with --where), and the
// records per Class and per Branch.
#include "options.h"
#include "reading/register_reader.h"
#include "reading/register_stats.h"
#include "tool.h"
#include "where.h"

namespace quorvan::records {

int runStats(Tool& tool, Args args) {
  std::optional<Layout> layout;
  RecordQuery query;
  std::vector<std::string> operands;
  // A value from parseOptions ends the command with that exit code. The lambda answers each option
  // with an error message, empty when the option is accepted.
  std::optional<int> end = parseOptions(
      tool, args,
      {{"format", required_argument, nullptr, 1000},
       {"where", required_argument, nullptr, kWhereOption},
       {"case-sensitive", no_argument, nullptr, kCaseSensitiveOption}},
      [&](int code, const char* value) -> std::string {
        if (code == kWhereOption) return addWhere(value, query.where);
        if (code == kCaseSensitiveOption) {
          query.caseSensitive = true;
          return {};
        }
        return parseLayout(value, {Layout::kTable, Layout::kCsv, Layout::kJson, Layout::kJsonLines, Layout::kHtml}, layout);
      },
      operands);
  if (end) return *end;
  if (!operands.empty()) return tool.usage("stats: unexpected argument '" + operands[0] + "'");

  // The counts of the records chosen, or of every record.
  std::optional<RecordMatcher> matcher;
  // Here `query.text` is never set, so only --where makes a matcher. With --case-sensitive alone,
  // choosesAll() is still true and every record is counted.
  if (!query.choosesAll()) {
    matcher.emplace(query.matcher());
    tool.heading.found = query.describe();
  }
  RegisterStats stats;
  Result<RecordSource> source = tool.registerSource();
  if (!source.ok()) return tool.fail(source.status().reason());
  RecordBlocks blocks(tool.fs, *source);
  // A record that does not match is passed over with Ok as well, so the walk goes on to the next
  // one.
  Status read = blocks.forEach([&](uint64_t, const char* record) {
    if (!matcher || matcher->matches(record)) stats.add(record);
    return Status::Ok();
  });
  if (!read.ok()) return tool.fail("cannot read " + std::string(kDataFile), read);
  // Asked only once the walk has ended without an error, as is the settlement below.
  if (blocks.missing()) return tool.noRegister();
  tool.tellTorn(blocks.settlement());
  // An explicit --format wins; without it a terminal gets a table, and a pipe or a file gets CSV.
  Status s = tool.out.add(
      formatStats(stats, layout.value_or(tool.terminal ? Layout::kTable : Layout::kCsv), tool.heading, tool.terminal));
  // Success is returned only after the flush, so output that fails late still fails the command.
  if (s.ok()) s = tool.out.flush();
  return s.ok() ? kSuccess : tool.outputFailed(s);
}

}  // namespace quorvan::records
