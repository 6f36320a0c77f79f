#pragma once

#include <string>
#include <string_view>

namespace vorbaxen {

// Whether the text is shown bare, as a line, or in double quotes.
enum class Quoting { None, Double };

// A text that is safe where a person reads it: on a terminal, or in the debug
// log written from text that came from outside the program. The C0 controls
// and DEL, the C1 controls U+0080 to U+009F (whether they come as UTF-8 or as
// bare octets), and every octet that is not part of a UTF-8 character are
// written \xHH, one escape per octet; tab, line feed and carriage return are
// written \t, \n and \r. Every other character is kept. In double quotes a
// quote and a backslash are escaped as well; bare, a backslash is kept, so
// that a Windows path reads as it is written.
std::string EscapeText(std::string_view text, Quoting quoting = Quoting::None);

}  // namespace vorbaxen
