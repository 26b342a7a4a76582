/*
 * Tests the device connection observer against a simulated IO registry and simulated audio
 * hardware, and the USB watcher on its own. Once an update is scheduled, the observer starts
 * watching after a start delay. It collects reports into a batch that is applied batchDelay after
 * the batch's first report. It learns what is present silently in the first batch after a start,
 * and it fires triggers whose device id and connected state match an applied change. The default
 * audio output counts as a device whose name is also its id. Each fixture records the count of IO
 * objects in use and checks in TearDown that the count returns to it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Audio.h"
#include "DeviceConnectionObserver.h"
#include "Devices.h"
#include "FiringTimes.h"
#include "ObserverTestSupport.h"

using namespace observertest;

namespace {

using DeviceConnection = SD::DeviceConnection;

// The stored name defaults to "Stored"; MatchingCases shows it plays no part in matching.
ShortcutData device(std::string id, std::string deviceID, bool onConnected, std::string deviceName = "Stored") {
    return trigger(std::move(id), DeviceConnection{.deviceID = std::move(deviceID),
                                                   .deviceName = std::move(deviceName),
                                                   .onConnected = onConnected});
}
CFDictionary hid(const std::string& product, const std::string& serial) {
    return {{kIOHIDProductKey, product}, {kIOHIDSerialNumberKey, serial}};
}
// The same product and serial under USB keys; the observer treats the pair from either source as
// one device.
CFDictionary usb(const std::string& product, const std::string& serial) {
    return {{kUSBProductString, product}, {kUSBSerialNumberString, serial}};
}
// An entry as expected in connectedDevices: product name, serial as id, and onConnected true.
DeviceConnection present(const std::string& name, const std::string& id) {
    return DeviceConnection{.deviceID = id, .deviceName = name, .onConnected = true};
}

class DeviceConnectionObserverTest : public ::testing::Test {
protected:
    void SetUp() override {
        baseline = IOObjectsInUse();
        firings.attach(*observer);
    }
    void TearDown() override {
        // The observer is destroyed first so that every iterator and notification it holds is
        // released before the count is compared.
        observer.reset();
        EXPECT_EQ(IOObjectsInUse(), baseline) << "every iterator and service given back";
    }

    // The engine hands out a list: monitoring starts 0.4 s later.
    void distribute(std::vector<ShortcutData> triggers) {
        observer->setTriggers(std::move(triggers));
        observer->scheduleUpdate();
        // Twice the start delay, so the scheduled start has surely run.
        loop->advance(2 * DeviceConnectionObserver::startDelay);
    }
    void batch() { loop->advance(DeviceConnectionObserver::batchDelay); }
    // Starts with `triggers` and lets the silent first batch pass.
    void started(std::vector<ShortcutData> triggers) {
        distribute(std::move(triggers));
        batch();
        // Discards anything fired so far, so each test begins with an empty record.
        firings.take();
    }
    // The audio system reports on its own thread.
    void switchOutput(AudioObjectID device) {
        // Joining the thread before draining the loop makes sure the report posted from that
        // thread is queued when runPending runs.
        std::thread([&] { audio->setDefaultOutputDevice(device); }).join();
        loop->runPending();
    }
    bool connected(const DeviceConnection& d) const { return observer->connectedDevices().count(d) > 0; }

    TestRunLoop loop;
    std::shared_ptr<SimulatedIORegistry> registry = std::make_shared<SimulatedIORegistry>();
    ScopedIORegistryBackend registryBackend{registry};
    std::shared_ptr<SimulatedAudioHardware> audio = std::make_shared<SimulatedAudioHardware>();
    ScopedAudioHardwareBackend audioBackend{audio};
    Firings firings;
    std::shared_ptr<DeviceConnectionObserver> observer = std::make_shared<DeviceConnectionObserver>();
    std::size_t baseline = 0;
};

TEST_F(DeviceConnectionObserverTest, TheFirstBatchLearnsWhatIsThereSilently) {
    LogCapture log;
    registry->attach(kIOHIDDeviceClass, hid("Keyboard", "KB-1"));
    registry->attach(kIOUSBDeviceClass, usb("Stick", "ST-1"));
    audio->setDefaultOutputDevice(audio->addDevice("Headphones"));
    int handlerCalls = 0;
    observer->setConnectedDevicesChangedHandler([&] { ++handlerCalls; });

    distribute({device("kb", "KB-1", true), device("phones", "Headphones", true)});
    EXPECT_TRUE(observer->isMonitoring());
    // 0.01 s short of the delay nothing is applied yet; the next 0.01 s reaches it and the handler
    // runs once.
    loop->advance(DeviceConnectionObserver::batchDelay - 0.01);
    EXPECT_EQ(handlerCalls, 0) << "batched 0.8 s after the last report";
    loop->advance(0.01);
    EXPECT_EQ(handlerCalls, 1);
    // Every present device is learned, the stick too though no trigger names it, and the default
    // output appears with its name as its id.
    EXPECT_EQ(observer->connectedDevices(),
              (DeviceConnectionObserver::DeviceSet{present("Keyboard", "KB-1"), present("Stick", "ST-1"),
                                                   present("Headphones", "Headphones")}));
    EXPECT_EQ(firings.take(), Ids{});
    EXPECT_TRUE(log.messages("updateDeviceConnectionChanges").empty());
}

TEST_F(DeviceConnectionObserverTest, ReplugWithinTheBatchTimeIsOneConnection) {
    LogCapture log;
    auto stick = registry->attach(kIOUSBDeviceClass, usb("Stick", "ST-1"));
    started({device("on", "ST-1", true), device("off", "ST-1", false)});

    registry->detach(stick);
    // Detach at t=0 opens the batch and the reattach at 0.5 s joins it. At 0.79 s nothing is due;
    // at 0.8 s only the last state, connected, is applied, so "on" fires and "off" does not.
    loop->advance(0.5);
    registry->attach(kIOUSBDeviceClass, usb("Stick", "ST-1"));
    loop->advance(0.29);
    EXPECT_EQ(firings.take(), Ids{}) << "the batch is due 0.8 s after its first report";
    loop->advance(0.01);
    EXPECT_EQ(firings.take(), Ids{"on"});
    EXPECT_EQ(log.messages("updateDeviceConnectionChanges"), std::vector<std::string>{"Stick ST-1, true"});
}

// A device that keeps dropping off and coming back every 0.1 to 0.75 s (a
// worn cable, a hub port resetting) holds no other device's change back:
// each is applied, and fires, at most 0.8 s after it was reported.
TEST_F(DeviceConnectionObserverTest, AFlappingDeviceHoldsNoOtherChangePastTheDelay) {
    constexpr double delay = DeviceConnectionObserver::batchDelay;
    // Periods of 0.1, 0.15 and 0.75 s: every flap lands inside a running batch, the last period
    // just under the delay.
    for (double period : {0.1, 0.15, delay - 0.05}) {
        SCOPED_TRACE("every " + std::to_string(period) + " s");
        FiringTimes timed;
        timed.attach(*observer, loop.loop());
        // Each period starts the same observer again, so each pass begins with its own silent
        // first batch.
        started({device("stick on", "ST-1", true), device("stick off", "ST-1", false)});
        timed.clear();
        std::optional<std::uint64_t> flaky, stick;
        std::optional<double> pluggedAt, unpluggedAt;
        // The receiver is attached on even steps and removed on odd ones; the stick is plugged in
        // at step 10 and unplugged at step 35.
        for (int step = 0; step < 60; ++step) {
            if (flaky) {
                registry->detach(*std::exchange(flaky, std::nullopt));
            } else {
                flaky = registry->attach(kIOHIDDeviceClass, hid("Receiver", "RX-1"));
            }
            if (step == 10) {
                stick = registry->attach(kIOUSBDeviceClass, usb("Stick", "ST-1"));
                pluggedAt = loop->uptimeNow();
            }
            if (step == 35) {
                registry->detach(*stick);
                unpluggedAt = loop->uptimeNow();
            }
            loop->runPending();
            loop->advance(period);
        }
        loop->advance(2);
        // Each stick trigger must fire within the delay of the moment its change was made, though
        // the receiver kept reporting throughout.
        timed.expectEachWithin(delay, {{"stick on", *pluggedAt}, {"stick off", *unpluggedAt}});
        // Removes the receiver if it is still attached and applies that removal, so the next
        // period starts without it.
        if (flaky) registry->detach(*flaky);
        loop->runPending();
        batch();
    }
}

TEST_F(DeviceConnectionObserverTest, UnpluggingFiresAndForgetsTheDevice) {
    auto keyboard = registry->attach(kIOHIDDeviceClass, hid("Keyboard", "KB-1"));
    started({device("off", "KB-1", false), device("on", "KB-1", true)});
    registry->detach(keyboard);
    loop->runPending();
    batch();
    EXPECT_EQ(firings.take(), Ids{"off"});
    // The unplugged keyboard leaves the set and is no longer reported as connected.
    EXPECT_FALSE(connected(present("Keyboard", "KB-1")));
}

TEST_F(DeviceConnectionObserverTest, SwitchingTheOutputDisconnectsOneAndConnectsTheOther) {
    AudioObjectID speakers = audio->addDevice("Speakers");
    AudioObjectID phones = audio->addDevice("Headphones");
    audio->setDefaultOutputDevice(speakers);
    started({device("phones-on", "Headphones", true), device("speakers-off", "Speakers", false),
             device("phones-off", "Headphones", false)});

    switchOutput(phones);
    batch();
    Ids fired = firings.take();
    // Sorted because the test does not fix the order of the two firings.
    std::sort(fired.begin(), fired.end());
    EXPECT_EQ(fired, (Ids{"phones-on", "speakers-off"}));
    EXPECT_TRUE(connected(present("Headphones", "Headphones")));
    EXPECT_FALSE(connected(present("Speakers", "Speakers")));
    EXPECT_FALSE(firings.offMainThread());
}

TEST_F(DeviceConnectionObserverTest, MatchingCases) {
    // The same product and serial from the HID manager and a USB watcher is
    // one device; the stored name plays no part; two triggers for one
    // device and state both fire, in list order; an identifier of zeros or
    // none marks no device.
    started({device("a", "SN-7", true, "Old name"), device("b", "SN-7", true), device("zeros", "000000", true),
             device("empty", "", true)});
    registry->attach(kIOHIDDeviceClass, hid("Dock", "SN-7"));
    registry->attach(kIOUSBDeviceClass, usb("Dock", "SN-7"));
    registry->attach(kIOUSBDeviceClass, usb("Cheap", "000000"));
    registry->attach(kIOHIDDeviceClass, hid("Cheaper", ""));
    loop->runPending();
    // Four reports leave one pending entry: the HID and USB reports of SN-7 merge, and the zero
    // and empty serials are dropped.
    EXPECT_EQ(observer->pendingConnectionStates().size(), 1u);
    batch();
    EXPECT_EQ(firings.take(), (Ids{"a", "b"}));
    EXPECT_EQ(observer->connectedDevices(), DeviceConnectionObserver::DeviceSet{present("Dock", "SN-7")});
}

TEST_F(DeviceConnectionObserverTest, ADeviceReportedUnderTwoNamesIsGoneWhenBothServicesAre) {
    // A USB keyboard with a serial number is a USB device (its product
    // string) and a HID device (the kernel's HID name); udev adds the USB
    // device first and removes it last. Both reports of either batch
    // ordering are taken back by the removal.
    struct Case {
        const char* name;
        bool oneBatch;
        bool hidRemovedFirst;
    };
    for (const Case& c :
         {Case{"one batch, as udev orders", true, true}, Case{"one batch, reversed", true, false},
          Case{"separate batches, as udev orders", false, true}, Case{"separate batches, reversed", false, false}}) {
        SCOPED_TRACE(c.name);
        // A fresh observer per case, hiding the fixture's, so each case starts with no learned
        // devices.
        auto observer = std::make_shared<DeviceConnectionObserver>();
        firings.attach(*observer);
        observer->setTriggers({device("off", "SN-9", false)});
        observer->scheduleUpdate();
        loop->advance(2 * DeviceConnectionObserver::startDelay);
        batch();

        auto usbKeyboard = registry->attach(kIOUSBDeviceClass, usb("USB Keyboard", "SN-9"));
        // In the separate-batch cases the USB report is applied before the HID one arrives.
        if (!c.oneBatch) batch();
        auto hidKeyboard = registry->attach(kIOHIDDeviceClass, hid("Maker USB Keyboard", "SN-9"));
        loop->runPending();
        batch();
        std::optional<bool> answer;
        // The lower-case question matches the USB product name, and while monitoring the answer
        // comes within the call.
        observer->isDeviceConnected("usb keyboard", [&](bool yes) { answer = yes; });
        EXPECT_EQ(answer, true);

        registry->detach(c.hidRemovedFirst ? hidKeyboard : usbKeyboard);
        if (!c.oneBatch) {
            loop->runPending();
            batch();
        }
        registry->detach(c.hidRemovedFirst ? usbKeyboard : hidKeyboard);
        loop->runPending();
        batch();
        EXPECT_TRUE(observer->connectedDevices().empty());
        for (const char* name : {"USB Keyboard", "Maker USB Keyboard"}) {
            observer->isDeviceConnected(name, [&](bool yes) { answer = yes; });
            EXPECT_EQ(answer, false) << name;
        }
        // One batch holding both removals fires once; two batches, each carrying one removal, fire
        // once each.
        EXPECT_EQ(firings.take(), (c.oneBatch ? Ids{"off"} : Ids{"off", "off"}));
    }
}

TEST_F(DeviceConnectionObserverTest, AStartWithNothingToReportStillEndsTheSilentFirstBatch) {
    int handlerCalls = 0;
    observer->setConnectedDevicesChangedHandler([&] { ++handlerCalls; });
    distribute({device("on", "KB-1", true)});
    batch();
    // Even with nothing to report, the first batch ends and the handler runs.
    EXPECT_EQ(handlerCalls, 1) << "a waiting form hears of the start";
    registry->attach(kIOHIDDeviceClass, hid("Keyboard", "KB-1"));
    loop->runPending();
    batch();
    EXPECT_EQ(firings.take(), Ids{"on"}) << "the first device plugged in later fires";
}

TEST_F(DeviceConnectionObserverTest, ReportsWithoutBothTextsAreIgnored) {
    started({device("on", "SN-1", true)});
    registry->attach(kIOHIDDeviceClass, {{kIOHIDProductKey, std::string("Mouse")}});
    // A HID report without a serial, a USB serial that is a number, and a USB report without a
    // product are all ignored.
    registry->attach(kIOUSBDeviceClass, {{kUSBProductString, std::string("Pad")}, {kUSBSerialNumberString, 1}});
    registry->attach(kIOUSBDeviceClass, {{kUSBSerialNumberString, std::string("SN-1")}});
    loop->runPending();
    batch();
    EXPECT_EQ(firings.take(), Ids{});
    EXPECT_TRUE(observer->connectedDevices().empty());
}

TEST_F(DeviceConnectionObserverTest, TwoQuickUpdatesStartOnce) {
    registry->attach(kIOUSBDeviceClass, usb("Stick", "ST-1"));
    observer->setTriggers({device("on", "ST-1", true)});
    std::size_t before = IOObjectsInUse();
    observer->scheduleUpdate();
    observer->scheduleUpdate();
    // One second passes both start delays; the two calls start the watchers only once.
    loop->advance(1);
    EXPECT_TRUE(observer->isMonitoring());
    EXPECT_EQ(IOObjectsInUse(), before + 4) << "two watchers with two notifications each, once";
}

TEST_F(DeviceConnectionObserverTest, AnEmptyListStopsMonitoringButOutputChangesStillBatch) {
    LogCapture log;
    AudioObjectID speakers = audio->addDevice("Speakers");
    AudioObjectID phones = audio->addDevice("Headphones");
    audio->setDefaultOutputDevice(speakers);
    auto stick = registry->attach(kIOUSBDeviceClass, usb("Stick", "ST-1"));
    started({device("on", "Headphones", true)});

    observer->setTriggers({});
    observer->scheduleUpdate();
    loop->advance(DeviceConnectionObserver::startDelay);
    // An empty list stops the registry watchers and removes the output listener once the start
    // delay has passed.
    EXPECT_FALSE(observer->isMonitoring());
    EXPECT_FALSE(observer->headphoneListenerInitialized());

    registry->detach(stick);
    switchOutput(phones);
    batch();
    EXPECT_EQ(firings.take(), Ids{});
    // The output switch is still logged, with speakers going off and headphones coming on, but
    // nothing fires; the lines are sorted since their order is not fixed.
    auto lines = log.messages("updateDeviceConnectionChanges");
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"Headphones Headphones, true", "Speakers Speakers, false"}));
    // The stick removed while stopped stays in connectedDevices.
    EXPECT_TRUE(connected(present("Stick", "ST-1"))) << "a removal while stopped is not seen";
}

TEST_F(DeviceConnectionObserverTest, AnOutputThatCannotBeReadIsLeftAlone) {
    // With the audio system not running at start, no output listener is installed, and the later
    // switch is never reported.
    audio->setRunning(false);
    started({device("on", "Headphones", true)});
    EXPECT_FALSE(observer->headphoneListenerInitialized());
    audio->setRunning(true);
    audio->setDefaultOutputDevice(audio->addDevice("Headphones"));
    loop->runPending();
    batch();
    EXPECT_EQ(firings.take(), Ids{}) << "no listener was installed";
}

TEST_F(DeviceConnectionObserverTest, TheQueryAnswersFromTheCurrentDevicesWhileMonitoring) {
    registry->attach(kIOHIDDeviceClass, hid("Magic Keyboard", "KB-1"));
    started({device("on", "KB-1", true)});
    std::optional<bool> answer;
    // While monitoring, the answer comes within the call and case is ignored.
    observer->isDeviceConnected("MAGIC keyboard", [&](bool yes) { answer = yes; });
    EXPECT_EQ(answer, true) << "at once, names compared lower-cased";
    observer->isDeviceConnected("Mouse", [&](bool yes) { answer = yes; });
    EXPECT_EQ(answer, false);
    EXPECT_TRUE(observer->isMonitoring());
}

TEST_F(DeviceConnectionObserverTest, TheQueryStartsMonitoringSilentlyAndStopsAgainWithoutTriggers) {
    LogCapture log;
    registry->attach(kIOHIDDeviceClass, hid("Keyboard", "KB-1"));
    auto stick = registry->attach(kIOUSBDeviceClass, usb("Stick", "ST-1"));
    started({device("stick", "ST-1", false)});
    registry->detach(stick);
    loop->runPending();
    batch();
    EXPECT_EQ(firings.take(), Ids{"stick"});
    observer->setTriggers({});
    observer->scheduleUpdate();
    loop->advance(DeviceConnectionObserver::startDelay);
    ASSERT_FALSE(observer->isMonitoring());

    // A trigger for the keyboard arrives with the question, before the
    // engine's start: the keyboard was there all along and fires nothing.
    observer->setTriggers({device("kb", "KB-1", true)});
    std::optional<bool> answer;
    std::thread([&] { observer->isDeviceConnected("keyboard", [&](bool yes) { answer = yes; }); }).join();
    loop->runPending();
    EXPECT_EQ(answer, true) << "answered once the start has reported, without the batch's wait";
    EXPECT_EQ(firings.take(), Ids{});
    // Only the earlier stick removal is in the log: the start made by the question learns the
    // keyboard silently.
    EXPECT_EQ(log.messages("updateDeviceConnectionChanges"), std::vector<std::string>{"Stick ST-1, false"});
    // Monitoring stays on after the answer because the list now holds a device trigger.
    EXPECT_TRUE(observer->isMonitoring()) << "device triggers exist";

    observer->setTriggers({});
    observer->scheduleUpdate();
    loop->advance(DeviceConnectionObserver::startDelay);
    // Asked after monitoring stopped again; the answer waits for a batch and reports the stick,
    // unplugged earlier, as absent.
    observer->isDeviceConnected("Stick", [&](bool yes) { answer = yes; });
    batch();
    EXPECT_EQ(answer, false) << "the unplugged stick is gone";
    EXPECT_FALSE(observer->isMonitoring()) << "no triggers: stopped again";
}

// Without device triggers nothing watches: a question starts the watching
// and is answered once the start has reported what is there, which takes
// no time on the clock (no wait for the batch's quiet 0.8 s), from every
// source, and again after a device left while nothing watched.
TEST_F(DeviceConnectionObserverTest, AQuestionThatStartsTheWatchingIsAnsweredOnceTheStartHasReported) {
    LogCapture log;
    registry->attach(kIOHIDDeviceClass, hid("Keyboard", "KB-1"));
    auto stick = registry->attach(kIOUSBDeviceClass, usb("Stick", "ST-1"));
    registry->attach(kIOSerialBSDClientClass, usb("Modem", "MD-1"));
    audio->setDefaultOutputDevice(audio->addDevice("Headphones"));
    observer->setTriggers({});
    struct Case {
        const char* name;
        bool connected;
        // Runs before the question; only the second Stick case uses it, removing the stick while
        // nothing watches.
        std::function<void()> before = [] {};
    };
    const Case cases[] = {
        {"keyboard", true},
        {"STICK", true},
        {"Modem", true},
        {"headphones", true},
        {"Mouse", false},
        {"Stick", false, [&] { registry->detach(stick); }},
        {"Keyboard", true},
    };
    // The clock is noted so the end can check that no answer waited on it.
    const double started = loop->uptimeNow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        std::optional<bool> answer;
        observer->isDeviceConnected(c.name, [&](bool yes) { answer = yes; });
        // When the question has to start monitoring, the answer never arrives within the call.
        EXPECT_EQ(answer, std::nullopt) << "answered on a later turn of the loop";
        loop->runPending();
        EXPECT_EQ(answer, c.connected);
        // After each answer monitoring stops again, since no device triggers exist.
        EXPECT_FALSE(observer->isMonitoring()) << "no device triggers: stopped again";
    }
    // Questions asked together share one start and its batch.
    int batches = 0;
    observer->setConnectedDevicesChangedHandler([&] { ++batches; });
    std::optional<bool> keyboard, mouse;
    observer->isDeviceConnected("Keyboard", [&](bool yes) { keyboard = yes; });
    observer->isDeviceConnected("Mouse", [&](bool yes) { mouse = yes; });
    loop->runPending();
    EXPECT_EQ(keyboard, true);
    EXPECT_EQ(mouse, false);
    // Two questions asked before the loop runs share one start, so the changed handler runs once.
    EXPECT_EQ(batches, 1);

    EXPECT_EQ(loop->uptimeNow(), started);
    EXPECT_EQ(firings.take(), Ids{});
    EXPECT_TRUE(log.messages("updateDeviceConnectionChanges").empty()) << "the questions' batches are silent";
}

TEST_F(DeviceConnectionObserverTest, TheQueryIsAnsweredWhenNothingReports) {
    std::optional<bool> answer;
    // With nothing present, the answer is false once a batch passes, and monitoring does not stay
    // on.
    observer->isDeviceConnected("Anything", [&](bool yes) { answer = yes; });
    batch();
    EXPECT_EQ(answer, false);
    EXPECT_FALSE(observer->isMonitoring());
}

TEST_F(DeviceConnectionObserverTest, ADestroyedObserverGivesBackEveryRegistration) {
    AudioObjectID speakers = audio->addDevice("Speakers");
    audio->setDefaultOutputDevice(speakers);
    registry->attach(kIOUSBDeviceClass, usb("Stick", "ST-1"));
    registry->attach(kIOSerialBSDClientClass, usb("Modem", "MD-1"));
    started({device("on", "Headphones", true)});
    EXPECT_GT(IOObjectsInUse(), baseline);
    std::weak_ptr<DeviceConnectionObserver> weak = observer;
    observer.reset();
    // The weak pointer shows the observer is gone: nothing it registered kept it alive.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(IOObjectsInUse(), baseline);
    registry->attach(kIOHIDDeviceClass, hid("Keyboard", "KB-1"));
    switchOutput(audio->addDevice("Headphones"));
    batch();
    // Devices and outputs changed after the destruction fire nothing.
    EXPECT_EQ(firings.take(), Ids{});
}

class USBWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        baseline = IOObjectsInUse();
        // Each report is recorded as "name/id +" or "name/id -".
        watcher.changeCallback = [this](const std::string& name, const std::string& id, bool connected, std::uint64_t) {
            reports.push_back(name + "/" + id + (connected ? " +" : " -"));
        };
    }
    void TearDown() override {
        // Stopped before comparing, so the watcher's iterators are released.
        watcher.stop();
        EXPECT_EQ(IOObjectsInUse(), baseline);
    }

    TestRunLoop loop;
    std::shared_ptr<SimulatedIORegistry> registry = std::make_shared<SimulatedIORegistry>();
    ScopedIORegistryBackend backend{registry};
    USBWatcher watcher{kIOUSBDeviceClass};
    std::vector<std::string> reports;
    std::size_t baseline = 0;
};

TEST_F(USBWatcherTest, StartReportsWhatIsThereBeforeItReturns) {
    registry->attach(kIOUSBDeviceClass, usb("Stick", "ST-1"));
    registry->attach(kIOUSBDeviceClass, usb("Disk", "DK-1"));
    registry->attach(kIOSerialBSDClientClass, usb("Modem", "MD-1"));
    watcher.start();
    // Start reports the devices of its own class in attach order before returning; the modem
    // belongs to the serial class and is left out.
    EXPECT_EQ(reports, (std::vector<std::string>{"Stick/ST-1 +", "Disk/DK-1 +"}));
    EXPECT_EQ(IOObjectsInUse(), baseline + 2) << "each service released, the two iterators kept";

    watcher.start();
    // A second start while running reports nothing again and keeps no more IO objects.
    EXPECT_EQ(reports.size(), 2u) << "a start while running does nothing";
    EXPECT_EQ(IOObjectsInUse(), baseline + 2);
}

TEST_F(USBWatcherTest, ArrivalsAndRemovalsComeOnTheRunLoop) {
    watcher.start();
    auto stick = registry->attach(kIOUSBDeviceClass, usb("Stick", "ST-1"));
    // An arrival after start is not reported within attach; it comes when the loop runs.
    EXPECT_TRUE(reports.empty());
    loop->runPending();
    registry->detach(stick);
    // A device without a serial is never reported.
    registry->attach(kIOUSBDeviceClass, {{kUSBProductString, std::string("No serial")}});
    loop->runPending();
    EXPECT_EQ(reports, (std::vector<std::string>{"Stick/ST-1 +", "Stick/ST-1 -"}));

    watcher.stop();
    registry->attach(kIOUSBDeviceClass, usb("Late", "LT-1"));
    loop->runPending();
    EXPECT_EQ(reports.size(), 2u) << "nothing after the stop";
    watcher.start();
    // A restart reports, as part of start, the device attached while stopped.
    EXPECT_EQ(reports.back(), "Late/LT-1 +") << "every start reports anew";
}

}  // namespace
