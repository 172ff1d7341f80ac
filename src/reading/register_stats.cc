/*
 * Counts records by the text of two fields and lays the counts out as text. Records are fed one at
 * a time into two maps; formatting then sorts each map once into list order and passes both groups
 * to the writer for the chosen layout. The sorted groups only view the texts in the maps, so the
 * counts must stay unchanged while a layout is being written.
 */
#include "reading/register_stats.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "register/fields.h"
#include "text/collation.h"
#include "text/record_text.h"
#include "text/text_fold.h"

namespace quorvan {

namespace {

// Positions in kFields, from which the column title, offset and width are taken; they must follow
// any reordering of that table.
constexpr size_t kClass = 2;
constexpr size_t kBranch = 3;

// A group's texts with their counts, in the order a list sorted by the
// field shows them.
using Counts = std::vector<std::pair<std::string_view, uint64_t>>;

struct Group {
  std::string_view label;  // "Class", "Branch"
  Counts counts;
};

// By collation key, as list --sort orders records; texts of equal keys in
// the order of their bytes.
Counts inListOrder(const std::map<std::string, uint64_t>& counts) {
  // Each collation key is built once and paired with a pointer to its map entry, so sorting moves
  // keys and pointers but copies no field text.
  std::vector<std::pair<std::string, const std::pair<const std::string, uint64_t>*>> keyed;
  keyed.reserve(counts.size());
  for (const auto& entry : counts) {
    std::string key;
    appendCollationKey(key, entry.first);
    keyed.emplace_back(std::move(key), &entry);
  }
  // The map holds the texts in byte order: a stable sort keeps it for equal keys.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Counts ordered;
  ordered.reserve(keyed.size());
  for (const auto& [key, entry] : keyed) ordered.emplace_back(entry->first, entry->second);
  return ordered;
}

// Takes no terminal flag because control bytes are escaped here in every case.
std::string tableText(const RegisterStats& stats, const std::array<Group, 2>& groups) {
  std::string out = "Records: " + std::to_string(stats.records) + "\n";
  for (const Group& g : groups) {
    // The column is as wide as its widest cell, label included, measured on the escaped text that
    // is printed, so no padding below can go negative. With the label "Class" and the texts 7A and
    // 10A the width is 5: 7A gets 5 - 2 + 2 = 5 spaces, 10A gets 4, and both counts start after 7
    // columns.
    size_t width = displayWidth(g.label);
    for (const auto& [text, n] : g.counts) width = std::max(width, displayWidth(escapeControls(text, true)));
    out += "\n";
    out += g.label;
    out.append(width - displayWidth(g.label) + 2, ' ');
    out += "Records\n";
    for (const auto& [text, n] : g.counts) {
      const std::string shown = escapeControls(text, true);
      out += shown;
      out.append(width - displayWidth(shown) + 2, ' ');
      out += std::to_string(n) + "\n";
    }
  }
  return out;
}

std::string csvText(const RegisterStats& stats, const std::array<Group, 2>& groups, bool terminal) {
  // One table of three columns: the total first, then one row per value.
  std::string out = "Group,Value,Records\r\nAll,," + std::to_string(stats.records) + "\r\n";
  for (const Group& g : groups) {
    for (const auto& [text, n] : g.counts) {
      out += g.label;
      out += ',';
      appendCsvField(out, text, terminal);
      out += ',' + std::to_string(n) + "\r\n";
    }
  }
  return out;
}

std::string jsonText(const RegisterStats& stats, const std::array<Group, 2>& groups, bool terminal) {
  std::string out = "{\"records\":" + std::to_string(stats.records);
  for (const Group& g : groups) {
    // The member name hangs on the label being exactly "Class"; any other label gives "branches".
    // One record of class 7A and two of 10A start the line as
    // {"records":3,"classes":{"7A":1,"10A":2}.
    out += g.label == "Class" ? ",\"classes\":{" : ",\"branches\":{";
    bool first = true;
    for (const auto& [text, n] : g.counts) {
      if (!first) out += ',';
      first = false;
      appendJsonString(out, text, terminal);
      out += ':' + std::to_string(n);
    }
    out += '}';
  }
  return out + "}\n";
}

std::string htmlText(const RegisterStats& stats, const std::array<Group, 2>& groups, const PageHeading& heading,
                     bool terminal) {
  std::string out;
  std::string summary = std::to_string(stats.records) + (stats.records == 1 ? " record" : " records");
  if (!heading.found.empty()) summary += " " + heading.found;
  appendPageStart(out, heading, summary, terminal);
  for (const Group& g : groups) {
    out += kHtmlTableStart;
    appendHtmlCell(out, "th", g.label);
    appendHtmlCell(out, "th", "Records");
    out += kHtmlTableBody;
    for (const auto& [text, n] : g.counts) {
      out += "<tr>";
      appendHtmlCell(out, "td", text, terminal);
      appendHtmlCell(out, "td", std::to_string(n));
      out += "</tr>\n";
    }
    out += kHtmlTableEnd;
    // The empty paragraph keeps the two tables apart.
    out += "<p></p>\n";
  }
  appendPageEnd(out);
  return out;
}

}  // namespace

// Needs a pointer to a whole record, as both fields are read at their offsets in it. A text seen
// for the first time starts from zero, and an empty field is counted under the empty text, so each
// group's counts add up to the number of records.
void RegisterStats::add(const char* record) {
  ++records;
  ++classes[std::string(fieldText(record + kFields[kClass].offset, kFields[kClass].width))];
  ++branches[std::string(fieldText(record + kFields[kBranch].offset, kFields[kBranch].width))];
}

std::string formatStats(const RegisterStats& stats, Layout layout, const PageHeading& heading, bool terminal) {
  const std::array<Group, 2> groups{{{kFields[kClass].column, inListOrder(stats.classes)},
                                     {kFields[kBranch].column, inListOrder(stats.branches)}}};
  switch (layout) {
    case Layout::kTable:
      return tableText(stats, groups);
    case Layout::kCsv:
      return csvText(stats, groups, terminal);
    // The counts are one object, and one line: a JSON document either way.
    case Layout::kJson:
    case Layout::kJsonLines:
      return jsonText(stats, groups, terminal);
    case Layout::kHtml:
      return htmlText(stats, groups, heading, terminal);
    case Layout::kXlsx:
    case Layout::kOds:
      break;  // not offered for the counts
  }
  // The two spreadsheet layouts end here with an empty string, not an error.
  return {};
}

}  // namespace quorvan
