/*
 * Turns a command's words into handler calls and operands. parseOptions() adds --help to the
 * command's own option table, passes each option getopt_long finds to the command's handler and
 * collects the remaining words; a returned status means the command must end without running.
 * parseLayout() serves such handlers: it returns an empty string or a message, which
 * parseOptions() then tells as a usage error. getopt_long keeps its place in global variables, so
 * each parse has to reset them first.
 */
#include "options.h"

#include <unistd.h>

#include <iostream>

namespace quorvan::records {

// Printed whole by --help, before or after the command's name. It is plain text that nothing ties
// to the option tables, so a changed option, field or format has to be changed here too.
const char* const kUsage =
    "Usage: quorvan-records [-C DIR | --register=DIR] COMMAND [OPTIONS]\n"
    "Works on data.txt, the quorvan register of the current folder (or of DIR).\n"
    "\n"
    "  list    [--where FIELD=TEXT]... [--case-sensitive] [--sort=FIELD]\n"
    "          [--fields=LIST] [--format=table|csv|json|jsonl|html|xlsx|ods]\n"
    "  find    [--where FIELD=TEXT]... [--field=FIELD] [--exact] [--case-sensitive]\n"
    "          [--sort=FIELD] [--fields=LIST] [--format=...] [TEXT]\n"
    "  stats   [--where FIELD=TEXT]... [--case-sensitive]\n"
    "          [--format=table|csv|json|jsonl|html]\n"
    "  export  [--where FIELD=TEXT]... [--case-sensitive] [--fields=LIST]\n"
    "          [--format=csv|json|jsonl|html|xlsx|ods]\n"
    "  check\n"
    "  import  [--dry-run] [--replace] [--accept-changes] [--allow-duplicates]\n"
    "          [--separator=C] FILE|-\n"
    "  backup  [DIR]\n"
    "  restore FILE\n"
    "  delete  (--record N | --id ID)...\n"
    "  edit    (--record N | --id ID | --where FIELD=TEXT...) [--case-sensitive]\n"
    "          [--dry-run] --set FIELD=VALUE...\n"
    "  history [--id=ID] [--name=TEXT] [--since=DATE] [--last=N]\n"
    "          [--fields=LIST] [--format=table|csv|json|jsonl|html]\n"
    "  history --show=N | --forget-before=DATE | --forget-older-than=DAYS\n"
    "  undo    [N]\n"
    "  forget  [--dry-run] (--id ID | --name NAME | --record N)...\n"
    "  move    --to-database | --to-folder\n"
    "\n"
    "FIELD is one of id, name, class, branch, address, email, roll, phone;\n"
    "LIST is FIELDs separated by commas, the columns shown in their order\n"
    "(for history: change, time, user, operation, records, summary).\n"
    "list and find show each record with its number (1 for the first); the\n"
    "format is table on a terminal (as wide as it is) and csv otherwise.\n"
    "--sort follows the locale's collation, numbers compared as numbers.\n"
    "find matches TEXT as a part of the field (of any field without --field),\n"
    "ignoring case and accents. --where FIELD=TEXT chooses the records whose\n"
    "FIELD is TEXT, whole (FIELD= those where it is empty), ignoring case and\n"
    "accents; every --where must hold. --case-sensitive matches as typed.\n"
    "json is one array of objects, jsonl one object a line; xlsx is a workbook\n"
    "and ods an OpenDocument spreadsheet of text cells, written to standard\n"
    "output but never to a terminal.\n"
    "import appends the rows of a CSV or of the first sheet of a workbook or\n"
    "OpenDocument spreadsheet (told by its content), or with\n"
    "--replace makes the register exactly those rows (after a backup); all rows\n"
    "or none. Without --replace, a row of an ID the register or an earlier row\n"
    "holds is refused unless --allow-duplicates. A field a spreadsheet damaged\n"
    "(leading zeros lost, turned into a number, read in the wrong encoding) is\n"
    "refused unless --accept-changes. --dry-run tells each row's fate; with\n"
    "--replace, each record that would go, come or change. backup copies\n"
    "data.txt to DIR (default: backups) as data-YYYYMMDD-HHMMSS.txt; restore\n"
    "puts such a copy back. delete removes the records named (N as list\n"
    "numbers them; an ID must be held by one record), after a backup; edit\n"
    "changes the named fields of one record, or of every record --where\n"
    "chooses, in place as one change (--dry-run lists them). Both refuse a\n"
    "record changed since it was read.\n"
    "forget erases the named students from data.txt, history.txt and backups;\n"
    "--forget-before and --forget-older-than also remove older backups.\n"
    "move --to-database copies data.txt and history.txt into the PostgreSQL\n"
    "database database.conf names, then moves them into backups/ as\n"
    "data.txt.moved-STAMP and history.txt.moved-STAMP; move --to-folder writes\n"
    "them back from the database and renames database.conf to\n"
    "database.conf.moved.\n"
    "\n"
    "  -C, --register=DIR  work on the register in DIR\n"
    "  -h, --help          show this help\n"
    "      --version       show the version\n"
    "Exit status: 0 done, 1 failed (check: damaged), 2 usage error.\n";

std::optional<int> parseOptions(Tool& tool, Args& args, const std::vector<option>& longOptions,
                 const std::function<std::string(int, const char*)>& handle, std::vector<std::string>& operands) {
  // Copied because getopt_long needs a table that ends in an all-zero entry, which callers do not
  // supply.
  std::vector<option> all = longOptions;
  // Shares its code with -h, so one branch below serves both spellings.
  all.push_back({"help", no_argument, nullptr, kHelpOption});
  all.push_back({nullptr, 0, nullptr, 0});
  // An argv ends in a null pointer. It stays in the caller's list, so argc is counted without it.
  args.push_back(nullptr);
  const int argc = static_cast<int>(args.size() - 1);
  // Zero rather than 1 makes getopt_long drop the state of main()'s scan, including its "+" mode,
  // so options may also follow operands here.
  optind = 0;  // start afresh on a new list of words
  // Silences getopt_long's own messages; tool.usage() tells the errors instead.
  opterr = 0;
  for (;;) {
    int index = -1;
    // The leading colon makes a missing value come back as ':' rather than '?', so the two errors
    // can be told apart.
    const int code = getopt_long(argc, args.data(), ":h", all.data(), &index);
    if (code == -1) break;
    // optind already points past the word just read: for "list --sort" it is 2, and args[1] is
    // "--sort".
    const std::string word = args[static_cast<size_t>(optind - 1)];
    if (code == kHelpOption) {
      std::cout << kUsage << std::flush;
      // The flush comes before the test, so help that could not be written ends in failure.
      return std::cout ? kSuccess : tool.fail("cannot write to standard output");
    }
    if (code == '?') return tool.usage(std::string(args[0]) + ": unknown option '" + word + "'");
    if (code == ':') return tool.usage(std::string(args[0]) + ": option '" + word + "' needs a value");
    // The first error ends the parse, but what the handler stored for earlier options stays set.
    const std::string error = handle(code, optarg);
    if (!error.empty()) return tool.usage(std::string(args[0]) + ": " + error);
  }
  // By default getopt_long has moved the operands behind the options by now: "list a --sort=name
  // b" leaves a and b.
  for (int i = optind; i < argc; ++i) operands.emplace_back(args[static_cast<size_t>(i)]);
  return std::nullopt;
}

std::string parseLayout(const char* value, std::initializer_list<Layout> allowed, std::optional<Layout>& layout) {
  const std::optional<Layout> named = layoutByName(value);
  for (Layout l : allowed) {
    // An unknown name is an empty optional, which equals no Layout, so it ends in the same message
    // as a format that is known but not allowed. In both cases `layout` keeps its earlier value.
    if (named == l) {
      layout = l;
      return {};
    }
  }
  std::string names;
  for (Layout l : allowed) {
    // Indexed by the enumerator's value, so the names must stand in the order of Layout's
    // declaration, not in the order of `allowed`.
    static const char* const kNames[] = {"table", "csv", "json", "html", "jsonl", "xlsx", "ods"};
    names += (names.empty() ? "" : ", ") + std::string(kNames[static_cast<int>(l)]);
  }
  return "--format takes " + names + ", not '" + value + "'";
}

}  // namespace quorvan::records
