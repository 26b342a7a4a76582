#include "FolderObserver.h"

// No system source is connected yet: the operations keep the observer's
// contract for the engine and do nothing.

void FolderObserver::updateWatchers() {}
