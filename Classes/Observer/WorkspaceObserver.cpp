#include "WorkspaceObserver.h"

// Sleep and wake are not connected yet.
