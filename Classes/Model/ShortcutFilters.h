#pragma once

#include <string>
#include <vector>

#include "CadensorData.h"
#include "ShortcutData.h"

// Kind filters: the triggers of one kind, in list order, copied whole. They
// look at the case only: disabled triggers and repeated ids are kept.
std::vector<ShortcutData> triggers(const CadensorData& in, ShortcutType::Kind kind);

std::vector<ShortcutData> timedTriggers(const CadensorData& in);
std::vector<ShortcutData> appTriggers(const CadensorData& in);
std::vector<ShortcutData> workspaceTriggers(const CadensorData& in);
std::vector<ShortcutData> loginStateTriggers(const CadensorData& in);
std::vector<ShortcutData> hotkeyTriggers(const CadensorData& in);
std::vector<ShortcutData> appearanceTriggers(const CadensorData& in);
std::vector<ShortcutData> powerTriggers(const CadensorData& in);
std::vector<ShortcutData> focusTriggers(const CadensorData& in);
std::vector<ShortcutData> screenLockTriggers(const CadensorData& in);
std::vector<ShortcutData> deviceTriggers(const CadensorData& in);
std::vector<ShortcutData> monitorTriggers(const CadensorData& in);
std::vector<ShortcutData> wifiTriggers(const CadensorData& in);
std::vector<ShortcutData> sunTriggers(const CadensorData& in);
std::vector<ShortcutData> folderTriggers(const CadensorData& in);
std::vector<ShortcutData> calendarTriggers(const CadensorData& in);
std::vector<ShortcutData> cameraTriggers(const CadensorData& in);

// Event names: the case names of one enumeration in declaration order, the
// possible inputs a configure form lists. Never localized.
std::vector<std::string> repeatTypeNames();
std::vector<std::string> appEventNames();
std::vector<std::string> workspaceEventNames();
std::vector<std::string> loginEventNames();
std::vector<std::string> appearanceEventNames();
std::vector<std::string> powerEventNames();
std::vector<std::string> monitorEventNames();
std::vector<std::string> wifiEventNames();
std::vector<std::string> sunEventNames();
std::vector<std::string> calendarEventNames();
std::vector<std::string> cameraEventNames();
