/*
 * Checks the table between virtual key codes and Linux evdev key codes. Sample keys must map both
 * ways, and codes outside the table must map to nothing. The whole table must repeat no evdev code
 * and must cover a given list of virtual codes.
 */
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <set>

#include "KeyboardLayout.h"

using namespace KeyboardLayout;

TEST(KeyboardLayout, VirtualKeyCodesNameTheirPhysicalKeys) {
    struct Case {
        std::uint32_t virtualKeyCode;
        std::uint16_t evdevCode;
    };
    const Case cases[]{
        {0x00, KEY_A},      {0x28, KEY_K},        {0x12, KEY_1},       {0x24, KEY_ENTER},    {0x31, KEY_SPACE},
        {0x35, KEY_ESC},    {0x37, KEY_LEFTMETA}, {0x3A, KEY_LEFTALT}, {0x3B, KEY_LEFTCTRL}, {0x60, KEY_F5},
        {0x7A, KEY_F1},     {0x7E, KEY_UP},       {0x4C, KEY_KPENTER}, {0x32, KEY_GRAVE},    {0x0A, KEY_102ND},
        {0x75, KEY_DELETE}, {0x73, KEY_HOME},
    };
    // Each case is checked in both directions, so an entry that maps only one way fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.virtualKeyCode);
        EXPECT_EQ(evdevCode(c.virtualKeyCode), c.evdevCode);
        EXPECT_EQ(virtualKeyCode(c.evdevCode), c.virtualKeyCode);
    }
    // Codes that are not in the table give no value rather than a default key, up to the largest
    // 32-bit value.
    EXPECT_EQ(evdevCode(0x34), std::nullopt);
    EXPECT_EQ(evdevCode(0x7F), std::nullopt);
    EXPECT_EQ(evdevCode(0xFFFFFFFF), std::nullopt);
    EXPECT_EQ(virtualKeyCode(KEY_POWER), std::nullopt);
}

// Both ways: every physical key has one virtual key code, and every key
// the hot-key recorder shows by name is in the table.
TEST(KeyboardLayout, TheTableIsOneToOneAndCoversTheRecordersKeys) {
    std::set<std::uint16_t> evdevCodes;
    for (const auto& key : physicalKeys()) {
        // insert returns false for a repeated evdev code, which would make the reverse lookup
        // ambiguous. The next check confirms that the reverse lookup agrees with the table entry.
        EXPECT_TRUE(evdevCodes.insert(key.evdevCode).second) << key.name;
        EXPECT_EQ(virtualKeyCode(key.evdevCode), key.virtualKeyCode) << key.name;
    }
    const std::uint32_t recorderKeys[]{36,  48,  49,  51, 53,  55,  56,  57,  58,  59,  60,  61,  62,  72,  73,  74,
                                       63,  122, 120, 99, 118, 96,  97,  98,  100, 101, 109, 103, 111, 105, 107, 113,
                                       106, 64,  79,  80, 90,  117, 115, 119, 116, 121, 123, 124, 125, 126};
    // Only presence is checked here, not which evdev code each of these maps to.
    for (std::uint32_t code : recorderKeys) EXPECT_TRUE(evdevCode(code)) << code;
}
