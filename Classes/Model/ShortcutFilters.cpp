/*
 * Selects a data set's triggers by kind, lists each enumeration's case names, and derives the
 * input text that a fired trigger hands to its shortcut. Each per-kind filter calls triggers with
 * one Kind, and each name list calls names with one enumeration. inputText visits the payload and
 * picks its words from case names or fixed words.
 */
#include "ShortcutFilters.h"

namespace {

// Names come in EnumCases declaration order: names<ShortcutData::Workspace::Event>() gives
// {"sleep", "wake"}.
template <CaseEnumeration E>
std::vector<std::string> names() {
    std::vector<std::string> out;
    for (E value : allCases<E>()) out.emplace_back(caseName(value));
    return out;
}

}  // namespace

// Copies every shortcut whose payload is of that kind, keeping the data set's order. If nothing
// matches, the list is empty.
std::vector<ShortcutData> triggers(const CadensorData& in, ShortcutType::Kind kind) {
    std::vector<ShortcutData> out;
    for (const auto& shortcut : in.shortcuts) {
        if (shortcut.type.kind() == kind) out.push_back(shortcut);
    }
    return out;
}

using K = ShortcutType::Kind;
// Each wrapper returns copies, so changing the result leaves the data set untouched.
std::vector<ShortcutData> timedTriggers(const CadensorData& in) { return triggers(in, K::timed); }
std::vector<ShortcutData> appTriggers(const CadensorData& in) { return triggers(in, K::app); }
std::vector<ShortcutData> workspaceTriggers(const CadensorData& in) { return triggers(in, K::workspace); }
std::vector<ShortcutData> loginStateTriggers(const CadensorData& in) { return triggers(in, K::loginState); }
std::vector<ShortcutData> hotkeyTriggers(const CadensorData& in) { return triggers(in, K::hotkey); }
std::vector<ShortcutData> appearanceTriggers(const CadensorData& in) { return triggers(in, K::appearance); }
std::vector<ShortcutData> powerTriggers(const CadensorData& in) { return triggers(in, K::power); }
std::vector<ShortcutData> focusTriggers(const CadensorData& in) { return triggers(in, K::focus); }
std::vector<ShortcutData> screenLockTriggers(const CadensorData& in) { return triggers(in, K::screenLock); }
std::vector<ShortcutData> deviceTriggers(const CadensorData& in) { return triggers(in, K::device); }
std::vector<ShortcutData> monitorTriggers(const CadensorData& in) { return triggers(in, K::monitor); }
std::vector<ShortcutData> wifiTriggers(const CadensorData& in) { return triggers(in, K::wifi); }
std::vector<ShortcutData> sunTriggers(const CadensorData& in) { return triggers(in, K::sun); }
std::vector<ShortcutData> folderTriggers(const CadensorData& in) { return triggers(in, K::folder); }
std::vector<ShortcutData> calendarTriggers(const CadensorData& in) { return triggers(in, K::calendar); }
std::vector<ShortcutData> cameraTriggers(const CadensorData& in) { return triggers(in, K::camera); }

// Each list follows its enumeration's declared cases, so adding a case to EnumCases adds its name
// here.
std::vector<std::string> repeatTypeNames() { return names<ShortcutData::Timed::RepeatType>(); }
std::vector<std::string> appEventNames() { return names<ShortcutData::App::Event>(); }
std::vector<std::string> workspaceEventNames() { return names<ShortcutData::Workspace::Event>(); }
std::vector<std::string> loginEventNames() { return names<ShortcutData::LoginState::Event>(); }
std::vector<std::string> appearanceEventNames() { return names<ShortcutData::Appearance::Event>(); }
std::vector<std::string> powerEventNames() { return names<ShortcutData::PowerStatus::Event>(); }
std::vector<std::string> monitorEventNames() { return names<ShortcutData::MonitorConnection::Event>(); }
std::vector<std::string> wifiEventNames() { return names<ShortcutData::WiFiConnection::Event>(); }
std::vector<std::string> sunEventNames() { return names<ShortcutData::SunState::Event>(); }
std::vector<std::string> calendarEventNames() { return names<ShortcutData::Calendar::Event>(); }
std::vector<std::string> cameraEventNames() { return names<ShortcutData::Camera::Event>(); }

// The texts are case names and fixed words, never raw values: a shortcut
// that branches on its input sees the same words in every language.
std::optional<std::string> ShortcutType::inputText() const {
    // std::visit needs an overload for every payload alternative, so a new payload type fails to
    // compile until it gets a case here.
    struct Visitor {
        using SD = ShortcutData;
        // A timed trigger passes the name of its repeat type, such as "week", and not its fire
        // date.
        std::optional<std::string> operator()(const SD::Timed& p) const { return caseName(p.type); }
        std::optional<std::string> operator()(const SD::App& p) const {
            // With useAppBundleIDAsInput set, the bundle ID and the event are joined by a newline,
            // so a bundle "a.b" quitting gives "a.b\nquit". When it is unset or absent, the text
            // is just "quit".
            if (p.useAppBundleIDAsInput.value_or(false)) return p.bundleID + "\n" + caseName(p.event);
            return caseName(p.event);
        }
        std::optional<std::string> operator()(const SD::Workspace& p) const { return caseName(p.event); }
        std::optional<std::string> operator()(const SD::LoginState& p) const { return caseName(p.event); }
        std::optional<std::string> operator()(const SD::Hotkey&) const { return std::nullopt; }
        std::optional<std::string> operator()(const SD::Appearance& p) const { return caseName(p.event); }
        std::optional<std::string> operator()(const SD::PowerStatus& p) const { return caseName(p.event); }
        std::optional<std::string> operator()(const SD::FocusStatus& p) const {
            // Only isOn chooses the word, and anyFocusChange has no effect on the text.
            return p.isOn ? "focusOn" : "focusOff";
        }
        std::optional<std::string> operator()(const SD::ScreenLockStatus& p) const {
            return p.locked ? "locked" : "unlocked";
        }
        // Device triggers have no event enumeration, so the fixed word comes from onConnected.
        std::optional<std::string> operator()(const SD::DeviceConnection& p) const {
            return p.onConnected ? "connected" : "disconnected";
        }
        std::optional<std::string> operator()(const SD::MonitorConnection& p) const { return caseName(p.event); }
        std::optional<std::string> operator()(const SD::WiFiConnection& p) const { return caseName(p.event); }
        std::optional<std::string> operator()(const SD::SunState& p) const { return caseName(p.event); }
        std::optional<std::string> operator()(const SD::Folder&) const { return std::nullopt; }
        std::optional<std::string> operator()(const SD::Calendar& p) const {
            // An absent currentEvent reads as "started". With useTitleAsInput set, the title
            // follows a newline: ended with the title "Review" gives "ended\nReview", and with no
            // currentTitle the text is "started\n" with an empty last line.
            std::string text = caseName(p.currentEvent.value_or(SD::Calendar::Event::started));
            if (p.useTitleAsInput.value_or(false)) text += "\n" + p.currentTitle.value_or("");
            return text;
        }
        std::optional<std::string> operator()(const SD::Camera& p) const { return caseName(p.event); }
    };
    return std::visit(Visitor{}, payload_);
}
