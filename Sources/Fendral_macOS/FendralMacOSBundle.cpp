/*
 * Looks up the module's resource bundle once and returns that same reference on every call.
 */
#include "FendralMacOSBundle.h"

#include "ModuleBundle.h"

Bundle& fendralMacOSBundle() {
    static Bundle& bundle = findModuleBundle("Marquelle_Fendral_macOS");
    return bundle;
}
