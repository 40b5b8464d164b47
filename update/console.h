// Everything the updater prints on its console, in the order a run may
// print it; the texts are in messages.h. Messages of failed steps are built
// where the step fails and printed here, with their control bytes escaped
// and the passwords of their addresses removed: they may carry what a server
// chose.
#pragma once

#include <cstdint>
#include <string>

namespace zul {

// Writes `text` to the console at once, before whatever comes next: a
// download's progress line, a program started in this console, or the end.
void show(const std::string& text);

// A text that may carry what a server chose (an address it redirected to,
// a header's value) as it may be shown: the terminal must not act on its
// bytes, and an address's password is not shown.
std::string safe(const std::string& text);

// Clears the console before a run the user started shows anything.
void clear_console_for_run();

// The waiting text, once a run finds the folder taken.
void print_waiting();

// The line of a run whose release is not offered to this installation yet.
void print_release_held();

// The end of a run that treats the version file as absent, `why` being the
// reason.
void print_version_ignored(const std::string& why);

// The line that tells that the version file fetched from `url` expired on
// `day` (YYYY-MM-DD); the run goes on.
void print_version_expired(const std::string& url, const std::string& day);

// The announcement of the release shown as `shown` ("1.2.0").
void print_announcement(const std::string& shown);

// The end of a run that found release `shown` installed already.
void print_already_current(const std::string& shown);

// The message of the failure that ended the run.
void print_run_failure(const std::string& message);

// The closing text, before the application is started.
void print_closing();

// Why the application could not be started.
void print_start_failure(const std::string& message);

// Ends the console's last line when nothing else will.
void print_line_end();

}  // namespace zul
