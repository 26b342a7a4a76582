// `cadensor query` as the program dispatches it, without the application.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "QueryCommand.h"

int main(int argc, char** argv) {
    return QueryCommand::run(std::vector<std::string_view>(argv + 1, argv + argc), stdout, stderr);
}
