// The `cadensor` command: `cadensor query ...` asks the running application
// and is answered here, without loading the application's libraries; every
// other use becomes the application itself (cadensor-app beside this
// program), in this same process.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Bundle.h"
#include "QueryCommand.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "query") {
        return QueryCommand::run(std::vector<std::string_view>(argv + 2, argv + argc), stdout, stderr);
    }
    const std::string application = executableDirectory().appendingPathComponent("cadensor-app").path();
    std::vector<char*> arguments(argv, argv + argc);
    arguments.push_back(nullptr);
    ::execv(application.c_str(), arguments.data());
    std::fprintf(stderr, "cadensor: cannot start %s: %s\n", application.c_str(), std::strerror(errno));
    return 1;
}
