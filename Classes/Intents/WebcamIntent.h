#pragma once

#include "IntentError.h"

// "Web Cam Active?": whether some process uses a camera at this moment. It
// watches nothing and touches no trigger. Reading the cameras may walk every
// process's descriptors, so it runs on the actions' queue, off the main
// loop; the answer comes back on the main loop. A value; perform() from the
// main thread.
class WebcamIntent {
public:
    static constexpr const char* title = "Web Cam Active?";

    void perform(IntentCompletion<bool> completion) const;
};
