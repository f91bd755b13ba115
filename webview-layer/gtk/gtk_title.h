#pragma once

#include <string>
#include <string_view>

// Window titles are drawn by GTK from text a page or another person chose (a page's title, a
// workspace's name). An explicit bidirectional override or embedding in it would turn the title
// around ("report\u202Egnp.exe" drawn as "reportexe.png"), so such controls are drawn as their
// code instead ("[U+202E]"), as the pages of the program show them, and the invisible direction
// marks are dropped. Everything else, right-to-left script included, stays as it is.
namespace tovelin::gtk {

[[nodiscard]] std::string shown_title(std::string_view title);

// The file name "Print to File" offers for a page: its title as shown (above) with folder separators and control
// characters turned into "-", leading dots and trailing dots and spaces dropped, at most 120 bytes
// (cut between characters), then ".pdf"; "document.pdf" when nothing is left.
[[nodiscard]] std::string print_file_name(std::string_view title);

// That file in the user's Downloads folder (the home folder when there is none), as a file URI;
// empty when the system names neither.
[[nodiscard]] std::string print_file_uri(std::string_view title);

} // namespace tovelin::gtk
