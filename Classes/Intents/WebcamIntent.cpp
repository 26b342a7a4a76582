#include "WebcamIntent.h"

#include "CameraObserver.h"
#include "DispatchQueue.h"

namespace {

// The system runs the actions on an executor of its own; this is ours for
// the work that must not hold up the main loop.
DispatchQueue& actionQueue() {
    static DispatchQueue* const queue = new DispatchQueue("org.cadensor.Cadensor.intents");
    return *queue;
}

}  // namespace

void WebcamIntent::perform(IntentCompletion<bool> completion) const {
    if (!completion) return;
    actionQueue().async([completion = std::move(completion)]() mutable {
        // Not the engine's observer: a question installs no listener.
        bool running = CameraObserver::isAnyCameraRunning();
        DispatchQueue::main().async([completion = std::move(completion), running] { completion(running); });
    });
}
