/*
 * Finds the library's bundle once and answers localized texts from it.
 */
#include "FormResource.h"

#include "ModuleBundle.h"

Bundle& FormResource::bundle() {
    // A function-local static: thread-safe once-only lookup.
    static Bundle& found = findModuleBundle("Marquelle_Fendral");
    return found;
}

std::string FormResource::localizedString(const std::string& key) {
    return bundle().localizedString(key);
}
