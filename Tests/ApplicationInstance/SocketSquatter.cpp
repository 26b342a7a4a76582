// A process that takes the name of the agent's claim socket, as any process
// of any user can in the abstract namespace: `socket_squatter NAME listen`
// listens on it, `socket_squatter NAME bind` only binds it (it answers
// nobody). Prints "bound" once the name is its own, then waits until it is
// killed.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string name = argv[1];
    const bool listening = std::strcmp(argv[2], "listen") == 0;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.size() + 1 > sizeof address.sun_path) return 2;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return 1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())) != 0)
        return 1;
    if (listening && ::listen(fd, 4) != 0) return 1;
    std::printf("bound\n");
    std::fflush(stdout);
    for (;;) ::pause();
}
