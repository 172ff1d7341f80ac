// What an operator types into the real program for each operation of a
// session: the login of "ann" (password "secret") past its welcome, an add of
// Cy Dee (C3), and a search, a modify (to Ann Ross) and a delete of Ann Lee.
// Each starts at the menu and ends back at it.
#pragma once

#include <string>

namespace quorvan::testing::keys {

inline const std::string kLogin = "\nann\nsecret\n\n";
inline const std::string kAdd = "1\nC3\nCy Dee\n12\nME\nDock\ncy@x\n1\n2\nn\n";
inline const std::string kSearch = "4\nAnn Lee\n\n\n";
inline const std::string kModify = "2\nAnn Lee\n\nAnn Ross\n\n\n\n\n1\n2\n\n";
inline const std::string kDelete = "3\nAnn Lee\n\n";

}  // namespace quorvan::testing::keys
