#include "CameraObserver.h"

void CameraObserver::setTriggers(std::vector<ShortcutData> triggers) {
    auto oldValue = exchangeTriggers(std::move(triggers));
    if (this->triggers() == oldValue || this->triggers().empty()) return;
    startListening();
}

// No camera source is connected yet.
void CameraObserver::startListening() {}
