/*
 * Caches the lookup in a function-local static reference, so later calls skip the search.
 */
#include "VorbaneMacOSBundle.h"

#include "ModuleBundle.h"

Bundle& vorbaneMacOSBundle() {
    static Bundle& bundle = findModuleBundle("Marquelle_Vorbane_macOS");
    return bundle;
}
