// Text from outside the program (addresses, Locations, header values) made
// safe to show on a console or write to a log.
#pragma once

#include <string>

namespace zul {

// `text` with the user name and password taken out of every address in it
// ("http://user:secret@host/" becomes "http://host/").
std::string without_credentials(std::string text);

// `text` with every control byte (below 0x20, and 0x7F) and every byte
// outside ASCII written as \xHH, so that a terminal shows it and never acts
// on it.
std::string printable(const std::string& text);

}  // namespace zul
