#pragma once

#include <functional>

// The work a program must finish before it ends, however it ends (the
// agent's last save): done on the main thread, never twice at once, and
// not lost to an end the program did not choose (a thread the system
// refuses a library that cannot go on without it).

// What such an end does first, unless the program's own last work ran or
// runs; replaces any before, not yet done. Main thread, with the main loop
// made. The work must not make GLib start a thread: refused inside the
// work such an end started, GLib aborts (status 134), not `status`. The
// agent's last save starts none.
void setLastWork(std::function<void()> work);

// The program's own last work (its quit): runs `work` now. An end that
// comes meanwhile waits for it, and one that comes after does no work of
// its own. Main thread.
void doLastWork(const std::function<void()>& work);

// Ends the program with `status` (_exit) once the last work is done. On
// the main thread it is done right here, inside whatever called into the
// failing library (the work must not need that call finished). Come from
// inside the work itself, which cannot finish then, it ends at once. On
// another thread the main loop is asked to do it and is waited for:
// `patience` seconds at most to take it up (it may wait on this very
// thread), then as long again at most to finish it. A second end waits as
// the first. Any thread; never returns.
[[noreturn]] void endAfterLastWork(int status, double patience);
