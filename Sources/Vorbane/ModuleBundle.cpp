#include "ModuleBundle.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace {
// The folder of the bundle that holds the library's code: the executable's,
// since the libraries are linked in.
std::optional<URL> codeBundleResourceURL() { return Bundle::main().resourceURL(); }
}  // namespace

Bundle& findModuleBundle(const std::string& name) {
    std::vector<std::optional<URL>> candidates = {Bundle::main().resourceURL(), codeBundleResourceURL(),
                                                  Bundle::main().bundleURL()};
    for (const auto& candidate : candidates) {
        if (!candidate) continue;
        if (auto bundle = Bundle::open(candidate->appendingPathComponent(name + ".bundle", true))) {
            // Kept for the life of the process: callers cache the reference.
            static std::mutex mutex;
            static auto* kept = new std::vector<std::shared_ptr<Bundle>>();
            std::lock_guard lock(mutex);
            kept->push_back(bundle);
            return *bundle;
        }
    }
    std::fprintf(stderr, "unable to find bundle named %s\n", name.c_str());
    std::fflush(stderr);
    std::abort();
}

Bundle& vorbaneBundle() {
    static Bundle& bundle = findModuleBundle("Marquelle_Vorbane");
    return bundle;
}
