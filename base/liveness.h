// A run that another process watches shows it is alive from wherever it
// makes progress: a request's progress, a wait for the folder, a retry's
// pause, the bytes of a release written. Nothing happens when nothing
// watches.
#pragma once

namespace zul {

// Tells the watcher, if there is one, that the run is alive; at most once a
// second, however often it is called. Safe to call from anywhere in a run.
void report_alive();

// Makes `report` what report_alive calls (at most once a second); null stops
// it. Set by the entry point of a watched run.
void set_alive_report(void (*report)());

}  // namespace zul
