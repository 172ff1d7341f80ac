// The screens as the operator sees them, written out independently of the
// program's code, to compare sessions with byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace quorvan::testing {

// n must not be negative: the cast would turn -1 into the largest size_t, and the string's
// constructor would throw.
inline std::string lf(int n) { return std::string(static_cast<size_t>(n), '\n'); }

// Moves the cursor to the top left, then erases the whole screen. The constants below are built
// from earlier ones at start-up in the order they are defined, so each must stay below those it
// uses.
inline const std::string kClear = "\033[H\033[2J";
// Ends with a line feed, so the "\n\n" that follows it in kMenu leaves two blank lines.
inline const std::string kBanner =
    "\t\t\t\t    ---------\n"
    "\t\t\t\t    |QUORVAN|\n"
    "\t\t\t\t    ---------\n";

// The title page, up to its wait and after it.
inline const std::string kTitleUpToWait = kClear + kClear + "\n\n\n\t\t\t\t\t   Date:05/03/2024\n" + "\n" +
                                          kBanner +
                                          "\n\n\n"
                                          "\t\t\t\tPrepared By    :   Pellandro\n\n"
                                          "\t\t\t\tMini Project   :   Quorvan\n\n"
                                          "\t\t\t\tGuided By      :   Dr.Ulvarrow\n\n"
                                          "\t\t\t\t    Press Enter to continue......\n\n";
inline const std::string kLoading = "\t\t\t\tLoading" + std::string(25, '.');
inline const std::string kTitlePage = kTitleUpToWait + kLoading;

// The login's two prompts, and what follows a right or a wrong login.
inline const std::string kUserPrompt = kClear + lf(10) + "\t\t\t\t\tUsername: ";
// The line feed here is part of the expected output: ScriptedInput never copies the line end that
// a script gives after the username to the screen.
inline const std::string kPasswordPrompt = "\t\t\t\t\t\n\t\t\t\t\tPassword: ";
inline const std::string kLogin = kUserPrompt + kPasswordPrompt;
inline const std::string kAccessed =
    "\n\n\t\t\t\tYou are accessed to the system!\n\n\t\t\t\t   Press Enter to continue...";
// attemptsLeft(2) ends in "remain: 2" with no line end after the number.
inline std::string attemptsLeft(int n) {
  return kClear + lf(20) + "\t\t\t\t\tNo. of attempts remain: " + std::to_string(n);
}
inline const std::string kNoPermission = "\t\t\t\t\t\t\n\t\t\t\t   No permission to enter the system!";
// The cleared screen up to the indent where kForcedExitText begins; kForcedExit joins the two with
// nothing between them.
inline const std::string kForcedExitStart = kClear + lf(20) + "\t\t\t\t\t";
inline const std::string kForcedExitText =
    "You are out of the System.\n\n"
    "\t\t\t\t   Press Enter to Continue Exit Program...";
inline const std::string kForcedExit = kForcedExitStart + kForcedExitText;

// Each item ends with the indent of the next one, so the last item's indent belongs to the "Choose
// options" prompt.
inline const std::string kMenu = kClear + "\n\n\n\t\t\t\t\t\n" + kBanner + "\n\n\t\t\t\t" +
                                 " 1. Enter new Records\n\n\t\t\t\t"
                                 " 2. Modify Records\n\n\t\t\t\t"
                                 " 3. Delete Records\n\n\t\t\t\t"
                                 " 4. Search and view Records\n\n\t\t\t\t"
                                 " 5. Exit\n\n\t\t\t\t"
                                 "Choose options:[1/2/3/4/5]:";

inline const std::string kExitStart = kClear + lf(20);
inline const std::string kExitText = "\t\t\t\tBrought To You By https://quorvan.example" + lf(4);
inline const std::string kExitScreen = kExitStart + kExitText;

// Has no kClear: it is expected beneath what the screen already shows.
inline const std::string kInvalid =
    "\n\n\n\t\t\t\t      Invalid input!\n\n\t\t\t\tPress Enter to choose again...";

// The heading of both forms, and each field's prompt after its indent and
// the line feeds before it.
inline const std::string kFormHeading =
    " \n\t\t\t\t\n\t\t\t\t\n\t\t\t\t\n\n\n\n\n"
    "\t\t\t\tEnter The Information Below: \n\n";
inline const std::string kIdPromptShown = "\t\t\t\tEnter ID        :  ";
// In the order the form asks for them, with the ID kept apart. Each starts with two line feeds,
// and recForm counts on that when it cuts them off the first one.
inline const std::string kFieldPromptsShown[] = {
    "\n\n\t\t\t\tFull Name       :  ", "\n\n\t\t\t\tClass           :  ",
    "\n\n\t\t\t\tBranch          :  ", "\n\n\t\t\t\tAddress         :  ",
    "\n\n\t\t\t\tEmail Address   :  ", "\n\n\t\t\t\tRoll No.        :  ",
    "\n\n\t\t\t\tPhone No.       :  ",
};
// The prompts follow each other directly, because the typed values are input and do not appear in
// the output.
inline std::string allPrompts() {
  std::string out;
  for (const std::string& p : kFieldPromptsShown) out += p;
  return out;
}

// The entry form up to and including the Phone No. prompt.
inline const std::string kAddForm = kClear + kFormHeading + kIdPromptShown + allPrompts();

inline std::string addOutcome(std::string_view text) {
  return "\n\n\t\t\t\t" + std::string(text) + "\n\n\t\t\t\tDo you want to add more?(Y/N)";
}
inline const std::string kAdded = addOutcome("Record added successfully!!");

// The re-entry form up to its first prompt, for a record with this ID.
inline std::string recFormStart(std::string_view id) {
  // Unlike kAddForm this starts without kClear, and the ID is shown as text instead of being asked
  // for.
  return kFormHeading + "\t\t\t\t\tID      :  " + std::string(id) + "\n\n";
}
// The re-entry form for a record with this ID.
inline std::string recForm(std::string_view id) {
  // recFormStart already ends with two line feeds, so the two that open the Full Name prompt are
  // dropped; otherwise four would stand between the ID and that prompt.
  return recFormStart(id) + allPrompts().substr(2);
}

// The views own nothing, so the text they point to must outlive the Shown. A braced list without
// names fills the fields in this order.
struct Shown {
  std::string_view id, name, className, branch, address, email, rollNo, phoneNo;
};

// What `list` shows of a record.
inline std::string listed(const Shown& r) {
  // Callers pad each label to 16 characters so that the colons line up: "Class" gets 11 blanks.
  // Two blanks follow the value.
  auto line = [](std::string_view label, std::string_view value) {
    return "\t\t\t\t" + std::string(label) + ": " + std::string(value) + "  ";
  };
  // The ID line has a deeper indent and no blanks after its value, so it does not go through
  // line(). The text ends without a line feed, which leaves the spacing below to the caller.
  return " \n\t\t\t\t\t\t\t\t\n\t\t\t\t\n\t\t\t\t\tID      :  " + std::string(r.id) + "\n\n" +
         line("Full Name       ", r.name) + "\n\n" + line("Class           ", r.className) +
         "\n\n" + line("Branch          ", r.branch) + "\n\n" +
         line("Address         ", r.address) + "\n\n" +
         line("Email Address   ", r.email) + "\n\n" + line("Roll No.        ", r.rollNo) +
         "\n\n" + line("Phone No.       ", r.phoneNo);
}

inline const std::string kNamePrompt = kClear + lf(20) + "\t\t\t\t\tEnter Full Name: ";
inline const std::string kMainMenuWait = "\n\n\n\t\t\t\t\tPress Enter For Main Menu...";

// The heading has no line end of its own; the " \n" that opens listed() supplies it.
inline std::string searchFound(const Shown& r) {
  return kClear + lf(7) + "\t\t\t\t\t<<==Search Succesfull==>>" + listed(r) + kMainMenuWait;
}
inline std::string searchOutcome(std::string_view text) {
  return kClear + lf(20) + "\t\t\t\t\t" + std::string(text) + kMainMenuWait;
}

// Modify's name prompt; the menu has cleared the screen before it.
inline const std::string kModifyPrompt = lf(20) + "\t\t\t\t\tEnter Full Name: ";
// Here the heading does end its line and adds an indent, so the blank that opens listed() comes
// after five tabs.
inline std::string modifyOldRecord(const Shown& r) {
  return kClear + lf(11) + "\t\t\t\t\t<<<==Old Record==>>>\n\t\t\t\t\t" + listed(r) +
         "\n\n\t\t\t\t\tPress Enter to modify the record...";
}
inline std::string modifyOutcome(std::string_view text) {
  return "\n\n\t\t\t\t\t" + std::string(text);
}
// Starts from a cleared screen, whereas modifyOutcome continues below what is there.
inline std::string modifyNotFound(std::string_view text = "<<--Record Not Found-->>") {
  return kClear + lf(20) + "\t\t\t\t\t" + std::string(text);
}

// No blank follows the colon, unlike in kNamePrompt.
inline const std::string kDeletePrompt = kClear + lf(20) + "\t\t\t\t\tEnter Full Name:";
// The closing wait has two line feeds before it where kMainMenuWait has three, so that constant
// cannot be used here.
inline std::string deleteOutcome(std::string_view text) {
  return "\t\t\t\t\t\n\t\t\t\t\t" + std::string(text) + "\n\n\t\t\t\t\tPress Enter For Main Menu...";
}

}  // namespace quorvan::testing
