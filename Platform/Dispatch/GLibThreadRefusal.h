#pragma once

#include <string>
#include <string_view>

// GLib, and the libraries built on it (gio and its settings backend, Pango),
// start threads of their own that are not ours to start (GLib's worker
// "gmain", "dconf worker", "[pango] FcInit"); when the system refuses one
// (the limit on processes and threads) GLib ends the program with a trap
// and a line of its own. Installed at start, this tells such a refusal in
// the program's own line instead and ends the program with `exitStatus`:
// GLib cannot go on without the thread, so ending is all that is left,
// once the program's last work is done (endAfterLastWork, waiting
// `lastWorkPatience` seconds at most for the main loop to take it up, and
// as long again for it to finish).
// `line` makes the line from GLib's name of the thread and the system's
// reason; it runs on the refused thread, inside GLib, so it only formats.
// Any thread; once per program, before GLib starts a thread.
using GLibThreadRefusalLine = std::string (*)(std::string_view thread, std::string_view reason);
void endOnGLibThreadRefusal(GLibThreadRefusalLine line, int exitStatus, double lastWorkPatience = 5);
