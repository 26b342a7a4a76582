#include <cstdio>
#include <cstring>

#include "ModuleBundle.h"

// With "none" the program runs without ever needing the bundle.
int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "none") == 0) {
        std::puts("no resources needed");
        return 0;
    }
    Bundle& first = vorbaneBundle();
    Bundle& second = vorbaneBundle();
    std::printf("%s\n%s\n", first.bundleURL().path().c_str(), &first == &second ? "same" : "different");
    std::printf("%s\n", first.localizedString("HoursAgo").c_str());
    return 0;
}
