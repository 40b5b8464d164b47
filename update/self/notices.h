// The lines the updater's own updates show on the console.
#pragma once

#include <cstdint>
#include <string>

namespace zul {

// The line that tells why the updater was not replaced.
void print_updater_not_replaced(const std::string& why);

// The line that tells that a promoted build is handed back (`text`).
void print_updater_handed_back(const std::string& text);

// The line that tells that build `build` of the updater is being fetched.
void print_updater_announcement(std::uint64_t build);

}  // namespace zul
