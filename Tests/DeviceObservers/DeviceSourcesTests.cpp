/*
 * Tests the device and audio sources that feed DeviceConnectionObserver on Linux. The first tests
 * check how udev records become IORegistryService entries, first from recorded property sets and
 * then from the running machine's own devices, with UdevDevices installed as the registry backend.
 * PrivatePulseAudio starts a throwaway pulseaudio daemon with two null sinks in a temporary folder
 * and drives it with pactl. The PulseAudioOutputTest fixture connects a PulseAudioOutput to that
 * daemon before each test. Those tests follow default-sink changes, check that a change fires
 * audio-output triggers on the main loop, and check how the program's own choice of server behaves
 * without a runtime folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "RequiredTool.h"
#include "Audio.h"
#include "DeviceConnectionObserver.h"
#include "Devices.h"
#include "ObserverTestSupport.h"
#include "PrivateBus.h"
#include "PulseAudioOutput.h"
#include "TempDir.h"
#include "UdevDevices.h"

using namespace observertest;

namespace {

using Map = std::map<std::string, std::string>;

// Reads a property as text for comparison. It gives "(none)" when the key is absent and "(not a
// text)" when the value holds another variant alternative, so a missing key and an empty string
// stay distinct in the expectations.
std::string text(const IORegistryService& service, const char* key) {
    auto it = service.properties.find(key);
    if (it == service.properties.end()) return "(none)";
    const auto* value = std::get_if<std::string>(&it->second);
    return value ? *value : "(not a text)";
}

// Property sets as udev reports them for real devices.
TEST(UdevDeviceMappingTest, RecordedDevices) {
    // Pairs one recorded udev device with the result ioServiceFromUdev should give; name and id
    // are compared with the product and serial keys of the expected class.
    struct Case {
        const char* what;
        UdevDeviceRecord record;
        const char* className;  // null: no service
        std::string name, id;
    };
    // The cases expect HID devices to take their name from HID_NAME and their id from HID_UNIQ,
    // where an empty HID_UNIQ stays an empty serial. USB devices take product and serial from the
    // record's second map, not from ID_MODEL or ID_SERIAL_SHORT. A tty becomes a serial client
    // only when it carries the extra product/serial map. Root hubs, USB interfaces, built-in ports
    // and input devices give no service.
    const Case cases[] = {
        {"a USB keyboard's HID device",
         {"/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:046D:C31C.0001",
          "hid",
          "",
          "0003:046D:C31C.0001",
          Map{{"HID_ID", "0003:0000046D:0000C31C"},
              {"HID_NAME", "Logitech USB Keyboard"},
              {"HID_PHYS", "usb-0000:00:14.0-2/input0"},
              {"HID_UNIQ", ""},
              {"MODALIAS", "hid:b0003g0001v0000046Dp0000C31C"},
              {"SUBSYSTEM", "hid"}},
          {},
          std::nullopt},
         kIOHIDDeviceClass,
         "Logitech USB Keyboard",
         ""},
        {"a Bluetooth mouse",
         {"/devices/virtual/misc/uhid/0005:004C:0269.0003",
          "hid",
          "",
          "0005:004C:0269.0003",
          Map{{"HID_NAME", "Magic Mouse"}, {"HID_UNIQ", "a4:83:e7:12:34:56"}, {"SUBSYSTEM", "hid"}},
          {},
          std::nullopt},
         kIOHIDDeviceClass,
         "Magic Mouse",
         "a4:83:e7:12:34:56"},
        {"a USB stick",
         {"/devices/pci0000:00/0000:00:14.0/usb2/2-1", "usb", "usb_device", "2-1",
          Map{{"DEVTYPE", "usb_device"}, {"ID_MODEL", "Ultra"}, {"ID_SERIAL_SHORT", "4C530001"}},
          Map{{"product", "SanDisk Ultra"}, {"serial", "4C530001220922107382"}}, std::nullopt},
         kIOUSBDeviceClass,
         "SanDisk Ultra",
         "4C530001220922107382"},
        {"a USB device without a serial number",
         {"/devices/pci0000:00/0000:00:14.0/usb1/1-4", "usb", "usb_device", "1-4", Map{{"DEVTYPE", "usb_device"}},
          Map{{"product", "USB Receiver"}}, std::nullopt},
         kIOUSBDeviceClass,
         "USB Receiver",
         "(none)"},
        {"a root hub is the host controller",
         {"/devices/pci0000:00/0000:00:14.0/usb1", "usb", "usb_device", "usb1", Map{{"DEVTYPE", "usb_device"}},
          Map{{"product", "xHCI Host Controller"}, {"serial", "0000:00:14.0"}}, std::nullopt},
         nullptr,
         "",
         ""},
        {"a USB interface is part of a device",
         {"/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0",
          "usb",
          "usb_interface",
          "2-1:1.0",
          Map{{"DEVTYPE", "usb_interface"}},
          {},
          std::nullopt},
         nullptr,
         "",
         ""},
        {"a USB serial adapter's port",
         {"/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/ttyUSB0/tty/ttyUSB0",
          "tty",
          "",
          "ttyUSB0",
          Map{{"DEVNAME", "/dev/ttyUSB0"}, {"ID_MODEL", "FT232R_USB_UART"}},
          {},
          Map{{"product", "FT232R USB UART"}, {"serial", "A50285BI"}}},
         kIOSerialBSDClientClass,
         "FT232R USB UART",
         "A50285BI"},
        {"a built-in serial port",
         {"/devices/pnp0/00:04/tty/ttyS0", "tty", "", "ttyS0", Map{{"DEVNAME", "/dev/ttyS0"}}, {}, std::nullopt},
         nullptr,
         "",
         ""},
        {"an input device",
         {"/devices/virtual/input/input5", "input", "", "input5", Map{}, {}, std::nullopt},
         nullptr,
         "",
         ""},
    };
    for (const auto& c : cases) {
        std::optional<IORegistryService> service = ioServiceFromUdev(c.record);
        // A null class means the record must map to nothing at all.
        if (!c.className) {
            EXPECT_FALSE(service) << c.what;
            continue;
        }
        // ASSERT returns from the whole test, not just this case, because the dereferences below
        // need a service.
        ASSERT_TRUE(service) << c.what;
        EXPECT_EQ(service->className, c.className) << c.what;
        // HID services use the HID product and serial keys; the USB device and the USB serial port
        // both use the USB string keys.
        bool hid = service->className == kIOHIDDeviceClass;
        EXPECT_EQ(text(*service, hid ? kIOHIDProductKey : kUSBProductString), c.name) << c.what;
        EXPECT_EQ(text(*service, hid ? kIOHIDSerialNumberKey : kUSBSerialNumberString), c.id.empty() ? "" : c.id)
            << c.what;
    }
}

// The machine's own devices, whatever they are (often none in a container).
TEST(UdevDevicesTest, EnumeratesThisMachinesDevicesAndFeedsTheObserver) {
    // Created first, so it is destroyed last, after the observer and the backend that use it.
    TestRunLoop loop;
    std::string error;
    // Only opening udev must succeed; the list of services may be empty.
    auto udev = UdevDevices::make(&error);
    ASSERT_TRUE(udev) << error;
    for (const auto& service : udev->services()) {
        EXPECT_TRUE(service.className == kIOHIDDeviceClass || service.className == kIOUSBDeviceClass ||
                    service.className == kIOSerialBSDClientClass)
            << service.className;
        EXPECT_NE(service.entryID, 0u);
    }
    // Monitoring is optional here; its absence is printed with monitorError() rather than failing
    // the test.
    if (!udev->monitoring()) std::cout << "note: no udev monitor here: " << udev->monitorError() << "\n";

    // Installs the udev source as the registry backend that the observer below reads, for the rest
    // of this scope.
    ScopedIORegistryBackend backend(udev);
    auto observer = std::make_shared<DeviceConnectionObserver>();
    Firings firings;
    firings.attach(*observer);
    // The trigger names device id "x", which the test expects no enumerated device to carry, so
    // startup must fire nothing while monitoring still begins.
    observer->setTriggers(
        {trigger("any", SD::DeviceConnection{.deviceID = "x", .deviceName = "x", .onConnected = true})});
    observer->scheduleUpdate();
    // Advancing past twice the start delay, running what that posted, then one batch delay, gives
    // the observer's startup and its first batch the time they are scheduled for.
    loop->advance(2 * DeviceConnectionObserver::startDelay);
    loop->runPending();
    loop->advance(DeviceConnectionObserver::batchDelay);
    EXPECT_TRUE(observer->isMonitoring());
    EXPECT_EQ(firings.take(), Ids{});
}

// Looks only in three fixed folders, not in PATH, and returns the first path this process may
// execute.
std::optional<std::string> findProgram(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        std::string path = std::string(dir) + "/" + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return std::nullopt;
}

// A PulseAudio server of the test's own with two null sinks, "speakers"
// ("Speakers", the default at first) and "phones" ("Headphones"), on a
// socket in a temporary folder. Its clients, the test among them, keep the
// cookie they make in that folder too, not in the user's home.
class PrivatePulseAudio {
public:
    // Each failure stores a reason and returns early, leaving running() false; each later step
    // assumes the earlier ones succeeded.
    PrivatePulseAudio() {
        auto program = findProgram("pulseaudio");
        if (!program) {
            reason_ = "pulseaudio is not installed";
            return;
        }
        // Created up front because the environment below points both runtime variables at it.
        std::filesystem::create_directories(dir_.file("runtime"));
        // The address of the unix socket that the native-protocol module opens, e.g.
        // "unix:<temp>/native"; the runtime-folder test strips this five-character prefix.
        server_ = "unix:" + dir_.file("native");
        // The daemon and every pactl call get this environment, so home, config and runtime files
        // land in the temporary folder instead of the user's.
        std::vector<std::string> env = {"HOME=" + dir_.path(), "XDG_RUNTIME_DIR=" + dir_.file("runtime"),
                                        "PULSE_RUNTIME_PATH=" + dir_.file("runtime"),
                                        "XDG_CONFIG_HOME=" + dir_.file("config"), "DBUS_SESSION_BUS_ADDRESS=disabled:"};
        env_ = env;
        // --daemonize=no keeps the daemon as this child process. -n skips the default startup
        // script, so only the listed modules load. --exit-idle-time=-1 keeps the daemon alive with
        // no clients. auth-anonymous=1 lets clients connect without a cookie match.
        daemon_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{
                *program, "--daemonize=no", "-n", "--use-pid-file=no", "--exit-idle-time=-1", "--disable-shm=yes",
                "--load=module-native-protocol-unix socket=" + dir_.file("native") + " auth-anonymous=1",
                "--load=module-null-sink sink_name=speakers "
                "sink_properties=device.description=Speakers",
                "--load=module-null-sink sink_name=phones "
                "sink_properties=device.description=Headphones"},
            env, 1, true);
        if (!daemon_->running()) {
            reason_ = "pulseaudio did not start";
            return;
        }
        // Polls every 50 ms for up to ten seconds. A server counts as ready once its socket file
        // exists and it accepts set-default-sink, which also makes "speakers" the default each
        // test starts from.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (std::filesystem::exists(dir_.file("native")) && pactl({"set-default-sink", "speakers"})) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        reason_ = "pulseaudio did not answer on its socket";
    }

    // True only when no step recorded a reason, so a server that did not answer in time also
    // counts as not running.
    bool running() const { return reason_.empty(); }
    const std::string& reason() const { return reason_; }
    const std::string& server() const { return server_; }

    // Runs pactl against this server with the private environment. It succeeds only when the child
    // started and exited with status 0; a missing pactl also records a reason.
    bool pactl(const std::vector<std::string>& arguments) {
        auto program = findProgram("pactl");
        if (!program) {
            reason_ = "pactl is not installed";
            return false;
        }
        std::vector<std::string> argv = {*program, "--server=" + server_};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ChildProcess child(argv, env_, 1, true);
        return child.running() && child.wait() == 0;
    }

private:
    // Declared first because cookie_ is initialised from it. Members are destroyed in reverse
    // order, so the daemon goes before the cookie variable and the folder.
    TempDir dir_;
    // Points PULSE_COOKIE into the temporary folder for this process, and so for the connections
    // the tests make.
    ScopedEnv cookie_{"PULSE_COOKIE", dir_.file("cookie")};
    std::string server_;
    std::vector<std::string> env_;
    std::unique_ptr<ChildProcess> daemon_;
    std::string reason_;
};

class PulseAudioOutputTest : public ::testing::Test {
protected:
    // Each test gets a fresh server and a fresh connection; when the server could not start, the
    // macro is given the stored reason.
    void SetUp() override {
        CADENSOR_REQUIRE_TOOL(pulse.running(), "a private PulseAudio server (" + pulse.reason() + ")");
        std::string error;
        output = PulseAudioOutput::connect(pulse.server(), &error);
        ASSERT_TRUE(output) << error;
    }

    // Declaration order makes output be destroyed first, then the server, then the loop.
    TestRunLoop loop;
    PrivatePulseAudio pulse;
    std::shared_ptr<PulseAudioOutput> output;
};

TEST_F(PulseAudioOutputTest, TheDefaultSinkIsTheDefaultOutputNamedByItsDescription) {
    auto speakers = output->defaultOutputDevice();
    ASSERT_TRUE(speakers);
    EXPECT_EQ(output->deviceName(*speakers), "Speakers");
    EXPECT_FALSE(output->serverName().empty());

    ASSERT_TRUE(pulse.pactl({"set-default-sink", "phones"}));
    // pactl returns before the client learns of the change, so the loop runs until the default
    // device differs.
    ASSERT_TRUE(loop->runUntil([&] { return output->defaultOutputDevice() != speakers; }));
    auto phones = output->defaultOutputDevice();
    EXPECT_EQ(output->deviceName(*phones), "Headphones");

    ASSERT_TRUE(pulse.pactl({"set-default-sink", "speakers"}));
    ASSERT_TRUE(loop->runUntil([&] { return output->defaultOutputDevice() == speakers; })) << "ids stay per sink";
}

TEST_F(PulseAudioOutputTest, ANullSinkMadeDefaultFiresTheAudioOutputDeviceTrigger) {
    // Makes the PulseAudio connection the audio hardware backend for this observer.
    ScopedAudioHardwareBackend backend(output);
    Firings firings;
    auto observer = std::make_shared<DeviceConnectionObserver>();
    firings.attach(*observer);
    // Here deviceID is matched against the sink's description. Only the default sink counts as
    // connected, so changing the default disconnects one sink and connects the other.
    observer->setTriggers(
        {trigger("phones-on", SD::DeviceConnection{.deviceID = "Headphones", .deviceName = "", .onConnected = true}),
         trigger("speakers-off",
                 SD::DeviceConnection{.deviceID = "Speakers", .deviceName = "", .onConnected = false})});
    observer->scheduleUpdate();
    // Startup gets twice its delay plus one batch delay, so the headphone listener is in place
    // before the check.
    loop->advance(2 * DeviceConnectionObserver::startDelay);
    loop->advance(DeviceConnectionObserver::batchDelay);
    ASSERT_TRUE(observer->headphoneListenerInitialized());
    // Before any change, the default sink is listed as connected, identified and named by its
    // description.
    EXPECT_EQ(observer->connectedDevices().count(
                  SD::DeviceConnection{.deviceID = "Speakers", .deviceName = "Speakers", .onConnected = true}),
              1u);

    ASSERT_TRUE(pulse.pactl({"set-default-sink", "phones"}));
    // The two firings may come in separate batches, so the test advances the clock until both are
    // in, then sorts them because their order is not fixed.
    ASSERT_TRUE(waitAdvancing(loop, [&] { return firings.count() >= 2; }));
    Ids fired = firings.take();
    std::sort(fired.begin(), fired.end());
    EXPECT_EQ(fired, (Ids{"phones-on", "speakers-off"}));
    EXPECT_FALSE(firings.offMainThread());
}

// The machine's id, which names the link to a session's runtime folder
// without XDG_RUNTIME_DIR (the host name where there is none).
std::string machineID() {
    // Takes the first whitespace-separated token of the first readable file; an empty or
    // unreadable file moves on to the next.
    for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(file);
        std::string id;
        if (in >> id) return id;
    }
    // The buffer starts zeroed and gethostname may fill at most 255 bytes, so the last byte stays
    // a terminator even for a truncated name; on failure the empty string is returned.
    char host[256] = "";
    ::gethostname(host, sizeof host - 1);
    return host;
}

// Without XDG_RUNTIME_DIR a server keeps its socket in the folder that
// ~/.config/pulse/<machine id>-runtime leads to. The program's choice of
// server finds it there; where the link leads nowhere (the temporary folder
// was emptied at a reboot) it asks only the system-wide server. Neither
// makes a folder, nor changes the link.
TEST_F(PulseAudioOutputTest, WithoutARuntimeFolderTheServerBehindTheUsersLinkIsFoundAndNoFolderIsMade) {
    // Strips the "unix:" prefix and the socket's file name, e.g. "unix:/tmp/x/native" gives
    // "/tmp/x", the folder the link must lead to.
    const std::string serverFolder = std::filesystem::path(pulse.server().substr(5)).parent_path().string();
    struct Case {
        const char* what;
        std::string target;
        bool found;
    };
    // The second case points the link at a sibling path that does not exist.
    for (const Case& c : {Case{"to the server's folder", serverFolder, true},
                          Case{"to a folder that is gone", serverFolder + "-gone", false}}) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh home, so files left by one case cannot satisfy the next.
        TempDir home;
        const std::string link = home.file("config/pulse/" + machineID() + "-runtime");
        std::filesystem::create_directories(home.file("config/pulse"));
        std::filesystem::create_directories(home.file("tmp"));
        // The link is made at the path derived from the machine id, in the config folder that
        // XDG_CONFIG_HOME is about to name.
        ASSERT_EQ(::symlink(c.target.c_str(), link.c_str()), 0);
        ScopedEnv ownHome("HOME", home.path());
        ScopedEnv config("XDG_CONFIG_HOME", home.file("config"));
        ScopedEnv temporary("TMPDIR", home.file("tmp"));
        // With these unset, the config link is the only way to find a per-user server;
        // PULSE_COOKIE still names the private server's cookie.
        ScopedUnsetEnv runtime("XDG_RUNTIME_DIR"), runtimePath("PULSE_RUNTIME_PATH"), server("PULSE_SERVER");

        std::string label;
        auto backend = makeSystemAudioHardwareBackend(&label);
        ASSERT_TRUE(backend);
        if (c.found) {
            // rfind from position 0 is a prefix check: the label must start with this text.
            EXPECT_EQ(label.rfind("audio output: PulseAudio (", 0), 0u) << label;
            auto device = backend->defaultOutputDevice();
            ASSERT_TRUE(device) << label;
            EXPECT_EQ(backend->deviceName(*device), "Speakers");
        } else {
            EXPECT_EQ(label.rfind("audio output: simulated (no PulseAudio server: ", 0), 0u) << label;
        }
        // The backend is released first, so the checks see the files as it leaves them. Then tmp
        // must be empty, config/pulse must hold only the link, and the link's target must be
        // unchanged.
        backend.reset();
        EXPECT_TRUE(std::filesystem::is_empty(home.file("tmp")));
        std::vector<std::string> pulseFiles;
        for (const auto& entry : std::filesystem::directory_iterator(home.file("config/pulse")))
            pulseFiles.push_back(entry.path().string());
        EXPECT_EQ(pulseFiles, std::vector<std::string>{link});
        EXPECT_EQ(std::filesystem::read_symlink(link).string(), c.target);
    }
}

// Connecting to a socket path that was never created must fail with a message. It must also return
// within the 5-second limit given as the third argument, so a refused connection is not waited
// out.
TEST(PulseAudioOutputConnectTest, ANoServerIsNoSource) {
    TempDir dir;
    std::string error;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(PulseAudioOutput::connect("unix:" + dir.file("none"), &error, 5.0));
    EXPECT_FALSE(error.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "fails at once";
}

}  // namespace
