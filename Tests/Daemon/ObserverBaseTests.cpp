#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DaemonTestSupport.h"
#include "RunLoop.h"

using namespace daemontest;

namespace {

class Firing : public ObserverBase {
public:
    void event(const ShortcutData& shortcut) const { fire(shortcut); }
};

}  // namespace

TEST(ObserverBase, FiresOnlyOnceAHandlerIsSet) {
    auto observer = std::make_shared<Firing>();
    ShortcutData shortcut = wifiTrigger("A");
    observer->event(shortcut);  // before the engine set its handler: nothing

    std::vector<ShortcutData> fired;
    observer->setTriggerHandler([&](const ShortcutData& s) { fired.push_back(s); });
    observer->event(shortcut);
    EXPECT_EQ(fired, std::vector<ShortcutData>{shortcut});
}

// The five observers that react to a new list themselves: nothing happens
// for an equal list, every difference (lastRun included) brings their
// reaction, and an empty list brings what each does without triggers. The
// calendar observer reacts once its access answer arrives on the main
// queue, so each step lets the loop run what it was handed.
TEST(ObserverBase, ListSettersReactOnlyToAChange) {
    TestRunLoop loop;
    struct Case {
        const char* name;
        std::function<std::shared_ptr<ObserverBase>(Calls)> make;
        std::string reaction;
        std::vector<std::string> whenEmptied;
    };
    const std::vector<Case> cases{
        {"appearance",
         [](Calls c) { return std::make_shared<RecordingAppearanceObserver>(c); },
         "appearance.observeAppearance",
         {"appearance.observeAppearance"}},
        {"hotkey",
         [](Calls c) { return std::make_shared<RecordingHotkeyObserver>(c); },
         "hotkey.registerHotKeys",
         {"hotkey.registerHotKeys"}},
        {"focus",
         [](Calls c) { return std::make_shared<RecordingFocusModeObserver>(c); },
         "focus.startTimer",
         {"focus.startTimer"}},
        {"calendar",
         [](Calls c) { return std::make_shared<RecordingCalendarObserver>(c); },
         "calendar.observeEvents",
         {"calendar.stopTimers"}},
        // Listeners stay installed without triggers.
        {"camera", [](Calls c) { return std::make_shared<RecordingCameraObserver>(c); }, "camera.startListening", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto calls = std::make_shared<CallLog>();
        auto observer = c.make(calls);
        ShortcutData a = wifiTrigger("A");
        ShortcutData b = wifiTrigger("B");

        observer->setTriggers({});
        loop->runPending();
        EXPECT_TRUE(calls->take().empty());  // empty to empty is no change

        observer->setTriggers({a, b});
        loop->runPending();
        EXPECT_EQ(calls->take(), std::vector<std::string>{c.reaction});
        EXPECT_EQ(observer->triggers(), (std::vector<ShortcutData>{a, b}));

        observer->setTriggers({a, b});
        loop->runPending();
        EXPECT_TRUE(calls->take().empty());

        b.lastRun = Date(789296400);
        observer->setTriggers({a, b});
        loop->runPending();
        EXPECT_EQ(calls->take(), std::vector<std::string>{c.reaction});

        observer->setTriggers({b, a});  // order counts
        loop->runPending();
        EXPECT_EQ(calls->take(), std::vector<std::string>{c.reaction});

        observer->setTriggers({});
        loop->runPending();
        EXPECT_EQ(calls->take(), c.whenEmptied);
        EXPECT_TRUE(observer->triggers().empty());
    }
}
