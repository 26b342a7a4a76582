#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// The paths of the Unix sockets in the file system that process `pid` holds
// open, abstract ones left out: what a server makes in a shared folder such
// as /tmp (with the folder for them) and leaves there when it is killed.
inline std::vector<std::string> fileSystemSocketsOf(pid_t pid) {
    std::set<std::string> inodes;
    const std::string fdFolder = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* fds = ::opendir(fdFolder.c_str())) {
        while (dirent* entry = ::readdir(fds)) {
            char target[PATH_MAX];
            const ssize_t n = ::readlink((fdFolder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            const std::string link(target, std::size_t(n));
            // "socket:[<inode>]"
            if (link.rfind("socket:[", 0) == 0 && link.back() == ']') inodes.insert(link.substr(8, link.size() - 9));
        }
        ::closedir(fds);
    }
    std::vector<std::string> paths;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        // Num RefCount Protocol Flags Type St Inode [Path]
        std::istringstream fields(line);
        std::string skipped, inode, path;
        for (int i = 0; i < 6; ++i) fields >> skipped;
        fields >> inode >> path;
        if (!path.empty() && path[0] != '@' && inodes.count(inode)) paths.push_back(path);
    }
    return paths;
}
