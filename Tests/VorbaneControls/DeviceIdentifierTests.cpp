/*
 * Tests how DeviceIdentifier derives an identifier and a device name from a host backend. Each
 * test installs its backend through ScopedHostBackend before calling the static DeviceIdentifier
 * functions. The backends used are a simulated host, a backend that fails its first interface
 * query, and LinuxHost reading a temporary tree laid out like sys, proc and etc. The identifier is
 * the SHA-256 hex of the primary interface's MAC text, or of the device name when no address is
 * found.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "DeviceIdentifier.h"
#include "Host.h"
#include "TempDir.h"

namespace {

// SHA-256 of the 17 bytes "00:1a:2b:3c:4d:5e" and of "Default Device Name".
constexpr const char* kMacHash = "64504fb15fd0b984adcc010c02dd2e89661659d56cb219a60e4e09cc8803ad72";
constexpr const char* kDefaultNameHash = "ec2746d32f9368cfa437c4708d81bdd3eda436d3e185fdd8ae413dad18b05018";

// Builds an interface record from its name, primary flag and optional raw MAC bytes.
IOEthernetInterface interface(std::string name, bool primary, std::optional<std::vector<std::uint8_t>> mac) {
    return IOEthernetInterface{std::move(name), primary, std::move(mac)};
}

class DeviceIdentifierTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so host_ exists before scope_ installs it.
    std::shared_ptr<SimulatedHost> host_ = std::make_shared<SimulatedHost>();
    ScopedHostBackend scope_{host_};
};

TEST_F(DeviceIdentifierTest, HashesThePrimaryInterfacesMacAddressText) {
    host_->setLocalizedName("Anna's Desk");
    host_->setEthernetInterfaces(std::vector{
        interface("wlan0", false, std::vector<std::uint8_t>{0xde, 0xad, 0xbe, 0xef, 0, 1}),
        interface("eth0", true, std::vector<std::uint8_t>{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}),
    });
    // Only the interface marked primary counts, not the first one listed.
    EXPECT_EQ(DeviceIdentifier::identifier(), kMacHash);
    EXPECT_EQ(DeviceIdentifier::deviceName(), "Anna's Desk");
}

TEST_F(DeviceIdentifierTest, APrimaryInterfaceWithoutAddressFallsBackToTheNameNotToEn1) {
    host_->setLocalizedName(std::nullopt);
    host_->setEthernetInterfaces(std::vector{
        interface("eth0", true, std::nullopt),
        interface("en1", false, std::vector<std::uint8_t>{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}),
    });
    // A missing or empty name falls back to "Default Device Name". Because the primary query
    // succeeded without an address, en1's address is ignored and the fallback name is hashed
    // instead.
    EXPECT_EQ(DeviceIdentifier::deviceName(), "Default Device Name");
    EXPECT_EQ(DeviceIdentifier::identifier(), kDefaultNameHash);

    host_->setLocalizedName("");
    EXPECT_EQ(DeviceIdentifier::deviceName(), "Default Device Name");
}

// Fails the first match, as a registry that cannot answer the primary
// property match would, and answers the next one.
class FirstMatchFails : public HostBackend {
public:
    std::optional<std::string> localizedName() override { return "Desk"; }
    std::optional<std::vector<IOEthernetInterface>> ethernetInterfaces() override {
        // The first call returns nothing; later calls return a list holding only en1. calls counts
        // the queries.
        if (calls++ == 0) return std::nullopt;
        return std::vector{interface("en1", false, std::vector<std::uint8_t>{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e})};
    }
    int calls = 0;
};

TEST(DeviceIdentifier, En1IsTriedOnlyWhenThePrimaryMatchFails) {
    auto backend = std::make_shared<FirstMatchFails>();
    ScopedHostBackend scope(backend);
    EXPECT_EQ(DeviceIdentifier::identifier(), kMacHash);
    // Two queries are expected: the failed primary match and the en1 retry.
    EXPECT_EQ(backend->calls, 2);
}

TEST_F(DeviceIdentifierTest, WithoutAnyRegistryTheNameIsHashed) {
    host_->setEthernetInterfaces(std::nullopt);
    host_->setLocalizedName("Desk");
    // identifier(name) hashes the given name; 64 hex digits make a 32-byte digest.
    EXPECT_EQ(DeviceIdentifier::identifier(), DeviceIdentifier::identifier(std::string("Desk")));
    EXPECT_EQ(DeviceIdentifier::identifier().size(), 64u);
    // A name that is no UTF-8 cannot be hashed as text.
    host_->setLocalizedName(std::string("Caf\xe9"));
    // A name that is not UTF-8 yields "-".
    EXPECT_EQ(DeviceIdentifier::identifier(), "-");
}

TEST(DeviceIdentifierMac, TakesTheLastAddressAndItsFirstSixBytes) {
    // The last interface with an address wins, here c. Its 4 bytes are padded with zeros to six,
    // and an 8-byte address keeps only its first six. A list with no address, or an empty list,
    // gives nothing.
    auto mac = DeviceIdentifier::macAddress({
        interface("a", true, std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}),
        interface("b", true, std::nullopt),
        interface("c", true, std::vector<std::uint8_t>{0xaa, 0xbb, 0xcc, 0xdd}),
    });
    ASSERT_TRUE(mac);
    EXPECT_EQ(DeviceIdentifier::macAddressText(*mac), "aa:bb:cc:dd:00:00");
    mac = DeviceIdentifier::macAddress({interface("a", true, std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8})});
    EXPECT_EQ(DeviceIdentifier::macAddressText(*mac), "01:02:03:04:05:06");
    EXPECT_FALSE(DeviceIdentifier::macAddress({interface("a", true, std::nullopt)}));
    EXPECT_FALSE(DeviceIdentifier::macAddress({}));
}

class LinuxHostTest : public ::testing::Test {
protected:
    // Writes the type, ifindex and address files, each with a trailing newline, and a device
    // subdirectory when onDevice is set.
    void addInterface(const std::string& name, const std::string& type, int index, const std::string& address,
                      bool onDevice) {
        const std::string folder = "sys/class/net/" + name + "/";
        root_.write(folder + "type", type + "\n");
        root_.write(folder + "ifindex", std::to_string(index) + "\n");
        root_.write(folder + "address", address + "\n");
        if (onDevice) std::filesystem::create_directories(root_.file(folder + "device"));
    }

    TempDir root_;
    LinuxHost host_{root_.path()};
};

TEST_F(LinuxHostTest, ListsHardwareEthernetInterfacesWithTheLowestIndexAsPrimary) {
    // From the expected result: lo (type 772) and br0 (no device directory) are left out. The rest
    // come sorted by index 3, 4, 9, only the lowest is primary, and odd0's unparsable address
    // becomes none.
    addInterface("lo", "772", 1, "00:00:00:00:00:00", false);
    addInterface("br0", "1", 2, "02:42:ac:11:00:01", false);
    addInterface("wlp2s0", "1", 4, "00:1a:2b:3c:4d:5f", true);
    addInterface("enp3s0", "1", 3, "00:1a:2b:3c:4d:5e", true);
    addInterface("odd0", "1", 9, "not an address", true);
    auto interfaces = host_.ethernetInterfaces();
    ASSERT_TRUE(interfaces);
    ASSERT_EQ(interfaces->size(), 3u);
    EXPECT_EQ((*interfaces)[0], interface("enp3s0", true, std::vector<std::uint8_t>{0, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}));
    EXPECT_EQ((*interfaces)[1].bsdName, "wlp2s0");
    EXPECT_FALSE((*interfaces)[1].primary);
    EXPECT_EQ((*interfaces)[2].macAddress, std::nullopt);

    // A LinuxHost over the same tree feeds DeviceIdentifier, and enp3s0's address gives kMacHash.
    ScopedHostBackend scope(std::make_shared<LinuxHost>(root_.path()));
    EXPECT_EQ(DeviceIdentifier::identifier(), kMacHash);
}

TEST_F(LinuxHostTest, NoInterfaceListIsAFailedMatch) {
    // A missing sys/class/net is a failed match (nothing), while an existing but empty one is an
    // empty list.
    EXPECT_EQ(host_.ethernetInterfaces(), std::nullopt);
    std::filesystem::create_directories(root_.file("sys/class/net"));
    EXPECT_EQ(host_.ethernetInterfaces(), std::vector<IOEthernetInterface>{});
}

TEST_F(LinuxHostTest, TheNameIsThePrettyHostNameElseTheKernelsHostName) {
    EXPECT_EQ(host_.localizedName(), std::nullopt);
    // The kernel host name is used without its newline until machine-info has a PRETTY_HOSTNAME.
    // That value wins with its quotes removed and its escaped quotes unescaped, and an empty value
    // falls back again.
    root_.write("proc/sys/kernel/hostname", "desk-01\n");
    EXPECT_EQ(host_.localizedName(), "desk-01");
    root_.write("etc/machine-info", "CHASSIS=desktop\nPRETTY_HOSTNAME=\"Anna's \\\"Desk\\\"\"\n");
    EXPECT_EQ(host_.localizedName(), "Anna's \"Desk\"");
    root_.write("etc/machine-info", "PRETTY_HOSTNAME=\n");
    EXPECT_EQ(host_.localizedName(), "desk-01");
}

}  // namespace
