#pragma once

#include <optional>
#include <string>

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Writes a file (creating parent folders) and returns its path.
    std::string write(const std::string& name, const std::string& contents) const;
    static std::string read(const std::string& path);

private:
    std::string path_;
};

// Where tests write pictures for people to look at: a folder beside the
// test program, so under the build folder, made on first use; its path
// ends in a slash.
const std::string& testOutputFolder();

// Sets an environment variable for the object's lifetime.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const std::string& value);
    ~ScopedEnv();

private:
    std::string name_;
    std::string old_;
    bool had_;
};

// Removes an environment variable for the object's lifetime.
class ScopedUnsetEnv {
public:
    explicit ScopedUnsetEnv(std::string name);
    ~ScopedUnsetEnv();

private:
    std::string name_;
    std::optional<std::string> old_;
};
