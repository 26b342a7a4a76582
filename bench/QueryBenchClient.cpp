// `cadensor query` as the program starts it: the same dispatch before
// anything else, with the application's libraries loaded.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "QueryCommand.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "query") {
        return QueryCommand::run(std::vector<std::string>(argv + 2, argv + argc), stdout, stderr);
    }
    std::fprintf(stderr, "usage: query_bench_client query <action> [argument]\n");
    return 2;
}
