/*
 * Builds the application trigger's elements from the stored trigger, or from a default with the
 * activated event and no application, and reads them back into an App type. The drop-down is
 * filled once from the running applications: sorted by name, then split into three headed groups
 * by activation policy, with a stored application that is not running added at the end. The prompt
 * and the group headings carry the empty value. readType turns the chosen entry, the event tag and
 * the check box into the trigger, or gives none while the prompt is chosen.
 */
#include "ShortcutConfigureAppForm.h"

#include <algorithm>
#include <array>

#include "CanonicalText.h"
#include "FormViewFactory.h"
#include "NSRunningApplication.h"
#include "ShortcutFilters.h"
#include "StringExtensions.h"

namespace {

using App = ShortcutData::App;

// The groups of the list, in order; their headings are no keys.
constexpr std::array<std::pair<const char*, NSApplicationActivationPolicy>, 3> kGroups{{
    {"Apps", NSApplicationActivationPolicy::regular},
    {"Accessory", NSApplicationActivationPolicy::accessory},
    {"Background", NSApplicationActivationPolicy::prohibited},
}};

// By name, character by character (not by locale); equal names keep the
// system's order.
std::vector<NSRunningApplicationRef> sortedByName(const std::vector<NSRunningApplicationRef>& applications) {
    // Null references are dropped, and an application without a name gets the empty key, so it
    // sorts first.
    std::vector<std::pair<std::string, NSRunningApplicationRef>> keyed;
    keyed.reserve(applications.size());
    for (const auto& application : applications) {
        if (application) keyed.emplace_back(canonicalForm(application->localizedName().value_or("")), application);
    }
    // std::string comparison orders byte by byte, and stable_sort keeps the input order among
    // equal keys.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<NSRunningApplicationRef> sorted;
    sorted.reserve(keyed.size());
    for (auto& [key, application] : keyed) sorted.push_back(std::move(application));
    return sorted;
}

}  // namespace

ShortcutConfigureAppForm::ShortcutConfigureAppForm(Services services)
    : ShortcutConfigureForm(std::move(services)),
      useBundleIDElement_(FormViewFactory::shared()->checkBox()),
      appElement_(FormViewFactory::shared()->dropDown()),
      appHintElement_(FormViewFactory::shared()->hintText()),
      appEventElement_(FormViewFactory::shared()->buttonSelection()) {}

std::string ShortcutConfigureAppForm::typeHint() const {
    return localized("TypeAppHint");
}

std::vector<std::string> ShortcutConfigureAppForm::inputValues() const {
    return appEventNames();
}

void ShortcutConfigureAppForm::setupElements() {
    ShortcutConfigureForm::setupElements();
    // The defaults are used both for a new trigger (no data) and for a stored trigger of another
    // kind, where as<App>() gives null.
    const App* stored = data() ? data()->type.as<App>() : nullptr;
    const App start = stored ? *stored : App{.event = App::Event::activated, .bundleID = "", .name = ""};

    useBundleIDElement_->setTitle(localized("ShortcutAppUseBundleID"));
    // An unset flag reads as off.
    useBundleIDElement_->setValue(start.useAppBundleIDAsInput.value_or(false));
    add(useBundleIDElement_);

    appElement_->setLabel(localized("ShortcutAppSelect"));
    fillApplicationList(start);
    add(appElement_);

    appHintElement_->setValue(localized("ShortcutAppSelectHint"));
    add(appHintElement_);

    appEventElement_->setLabel(localized("ShortcutAppEvent"));
    appEventElement_->setButtons({{rawValue(App::Event::launched), localized("ShortcutAppEventStarted")},
                                  {rawValue(App::Event::quit), localized("ShortcutAppEventQuit")},
                                  {rawValue(App::Event::activated), localized("ShortcutAppEventActive")},
                                  {rawValue(App::Event::deactivated), localized("ShortcutAppEventInactive")}});
    appEventElement_->setSelectedTag(rawValue(start.event));
    add(appEventElement_);
}

void ShortcutConfigureAppForm::fillApplicationList(const App& start) {
    appElement_->removeAllItems();
    appElement_->add(FormItem(localized("ShortcutAppSelectPlease"), "", false));
    const auto applications = sortedByName(RunningApplications::runningApplications());
    bool startListed = false;
    // Every application is checked once per group, so each is listed at most once, under the group
    // of its policy. One whose policy matches no group is never listed.
    for (const auto& [heading, policy] : kGroups) {
        appElement_->addSeparator();
        appElement_->add(FormItem(heading, "", false));
        for (const auto& application : applications) {
            const auto& bundleID = application->bundleIdentifier();
            const auto& name = application->localizedName();
            // Without an identifier there is nothing a trigger could match.
            if (application->activationPolicy() != policy || !bundleID || bundleID->empty() || !name) continue;
            // Records whether the stored application is among the running ones, so it is not
            // listed twice.
            startListed = startListed || *bundleID == start.bundleID;
            appElement_->add(FormItem(labelText(*name), *bundleID));
        }
    }
    // A stored application that is not running goes last, after the Background group, under its
    // stored name. A new trigger's empty identifier adds nothing.
    if (!startListed && !start.bundleID.empty()) appElement_->add(FormItem(labelText(start.name), start.bundleID));
    // The prompt for a new trigger: it is the first entry without a value.
    appElement_->setSelectedValue(start.bundleID);
}

std::optional<ShortcutType> ShortcutConfigureAppForm::readType() {
    auto bundleID = appElement_->selectedValue();
    auto name = appElement_->selectedName();
    // The prompt is no application: a trigger for it could never fire.
    if (!bundleID || bundleID->empty() || !name) return std::nullopt;
    // A tag that maps to no event gives no trigger.
    auto event = enumFromRawValue<App::Event>(appEventElement_->selectedTag());
    if (!event) return std::nullopt;
    // The saved name is the chosen entry's name, not the application's own.
    return ShortcutType(App{.event = *event,
                            .bundleID = *bundleID,
                            .name = *name,
                            .useAppBundleIDAsInput = useBundleIDElement_->value()});
}
