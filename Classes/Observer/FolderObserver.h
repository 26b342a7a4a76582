#pragma once

#include "ObserverBase.h"

// Folder triggers: an entry of a watched folder changes.
// Keeps the base list setter; the engine restarts it when its list changed.
class FolderObserver : public ObserverBase {
public:
    // Stops every folder watcher and builds new ones for the current list.
    virtual void updateWatchers();
};
