/*
 * Implements the temporary folder, the output folder and the two environment guards declared
 * beside it. TempDir makes a folder with a unique name through mkdtemp and removes it whole when
 * destroyed. testOutputFolder works out and creates its folder once per process. ScopedEnv and
 * ScopedUnsetEnv record a variable's earlier state in their constructors and restore it in their
 * destructors.
 */
#include "TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

TempDir::TempDir() {
    // mkdtemp fills in the trailing six X's in place, so the template is copied into a writable,
    // NUL-terminated buffer.
    std::string tmpl = (fs::temp_directory_path() / "cadensor-test-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // Throws rather than leave path_ empty, so every TempDir that exists names a folder it made.
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // Uses the error_code overload so the destructor never throws; a folder that cannot be removed
    // is left behind.
    fs::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& contents) const {
    fs::path p = fs::path(path_) / name;
    // A name such as "a/b.txt" makes folder "a" first.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << contents;
    return p.string();
}

std::string TempDir::read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    // A path that cannot be opened inserts nothing, so the result is an empty string.
    ss << in.rdbuf();
    return ss.str();
}

const std::string& testOutputFolder() {
    // A static local is initialised once, on first call, even when several threads call at once.
    static const std::string folder = [] {
        std::error_code error;
        const fs::path program = fs::read_symlink("/proc/self/exe", error);
        // Falls back to the working folder when /proc/self/exe cannot be read.
        const fs::path made = (error ? fs::current_path() : program.parent_path()) / "output";
        fs::create_directories(made, error);
        return made.string() + "/";
    }();
    return folder;
}

ScopedEnv::ScopedEnv(const std::string& name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name.c_str());
    // had_ tells "unset" from "set to empty", so the destructor unsets only a variable that was
    // unset before.
    had_ = old != nullptr;
    if (old) old_ = old;
    setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (had_) {
        setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

ScopedUnsetEnv::ScopedUnsetEnv(std::string name) : name_(std::move(name)) {
    // An empty old_ means the variable was unset, and the destructor then leaves it unset.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    unsetenv(name_.c_str());
}

ScopedUnsetEnv::~ScopedUnsetEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
}
