#include "WiFiObserver.h"

// No system source is connected yet: the operations keep the observer's
// contract for the engine and do nothing.

void WiFiObserver::updateObservers() {}

void WiFiObserver::checkSSID() {}
