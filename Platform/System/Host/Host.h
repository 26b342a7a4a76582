#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The computer itself: its name as the user gave it, and its network
// interfaces as the device registry lists Ethernet interfaces (each with the
// MAC address its controller reports). Everything is read anew on each call;
// callable from any thread.

// An Ethernet interface of the registry (IOEthernetInterface), with what
// its parent controller reports as "IOMACAddress": normally 6 bytes, absent
// when the controller gives no data.
struct IOEthernetInterface {
    std::string bsdName;
    bool primary = false;
    std::optional<std::vector<std::uint8_t>> macAddress;

    bool operator==(const IOEthernetInterface&) const = default;
};

// Where the facts come from.
class HostBackend {
public:
    virtual ~HostBackend() = default;
    // The name the user gave the computer; absent when it has none.
    virtual std::optional<std::string> localizedName() = 0;
    // Every Ethernet interface; absent when the registry cannot be read
    // (a failed match, not an empty one).
    virtual std::optional<std::vector<IOEthernetInterface>> ethernetInterfaces() = 0;
};

class Host {
public:
    static Host current() { return Host(); }
    std::optional<std::string> localizedName() const;

    // A SimulatedHost (no name, no interfaces) until one is installed.
    static std::shared_ptr<HostBackend> backend();
    // Returns the backend it replaces.
    static std::shared_ptr<HostBackend> setBackend(std::shared_ptr<HostBackend> backend);
    // The Linux files under "/" (see LinuxHost). `label` says which.
    static std::shared_ptr<HostBackend> makeSystemBackend(std::string* label = nullptr);
};

// Matching Ethernet interfaces, as the registry answers it: the primary
// interface(s), or those of a BSD name. Absent when the match itself fails.
std::optional<std::vector<IOEthernetInterface>> IOServiceGetMatchingPrimaryEthernetInterfaces();
std::optional<std::vector<IOEthernetInterface>> IOServiceGetMatchingEthernetInterfaces(const std::string& bsdName);

// The computer as a test sets it.
class SimulatedHost : public HostBackend {
public:
    std::optional<std::string> localizedName() override;
    std::optional<std::vector<IOEthernetInterface>> ethernetInterfaces() override;

    void setLocalizedName(std::optional<std::string> name);
    // Absent: the registry cannot be read.
    void setEthernetInterfaces(std::optional<std::vector<IOEthernetInterface>> interfaces);

private:
    std::mutex mutex_;
    std::optional<std::string> name_;
    std::optional<std::vector<IOEthernetInterface>> interfaces_ = std::vector<IOEthernetInterface>{};
};

// Linux: the pretty host name (PRETTY_HOSTNAME in etc/machine-info), else the
// kernel's host name (proc/sys/kernel/hostname); the interfaces of
// sys/class/net whose type is Ethernet (1) and that sit on a device (so no
// bridge, tunnel or virtual pair), with their "address"; the primary one is
// the one of lowest ifindex. All paths below a root folder, "/" normally.
class LinuxHost : public HostBackend {
public:
    explicit LinuxHost(std::string root = "/") : root_(std::move(root)) {}
    std::optional<std::string> localizedName() override;
    std::optional<std::vector<IOEthernetInterface>> ethernetInterfaces() override;

private:
    std::string path(const std::string& relative) const;
    std::string root_;
};

// Installs a host backend for its lifetime.
class ScopedHostBackend {
public:
    explicit ScopedHostBackend(std::shared_ptr<HostBackend> backend) : previous_(Host::setBackend(std::move(backend))) {}
    ~ScopedHostBackend() { Host::setBackend(std::move(previous_)); }
    ScopedHostBackend(const ScopedHostBackend&) = delete;
    ScopedHostBackend& operator=(const ScopedHostBackend&) = delete;

private:
    std::shared_ptr<HostBackend> previous_;
};
