#include <string>
#include <vector>

#include "FolderBrowserPanel.h"
#include "LiveWindowSupport.h"
#include "NSButton.h"
#include "TempDir.h"

// Focus rings as a person moving through a window with Tab sees them on the
// managed desktop.

namespace {

class LiveFocusRingTest : public LiveWindowTest {
protected:
    LiveFocusRingTest() : LiveWindowTest(Desktop::openbox) {}
};

// Tab reaches a row of the folder browser: its ring shows along the row and
// leaves the folder's name whole.
TEST_F(LiveFocusRingTest, TheFolderBrowsersCurrentRowKeepsItsNameClearOfTheRing) {
    TempDir folder;
    for (const char* name : {"Whale", "Mountains", "Tea"}) folder.write(std::string(name) + "/keep", "");
    auto panel = FolderBrowserPanel::show(folder.path(), "Choose", [](const auto&) {});
    ASSERT_TRUE(waitUntilShown(*panel));
    ASSERT_EQ(panel->subfolderTitles(), (std::vector<std::string>{"Mountains", "Tea", "Whale"}));
    // A click on the path gives the panel the keyboard and focuses nothing.
    clickView(*panel->pathField());
    ASSERT_TRUE(waitFor([&] { return panel->isKeyWindow(); }));
    ASSERT_TRUE(waitUntilShown(*panel));
    const Shot before = shot(*panel);

    constexpr std::uint32_t tab = 0xff09;
    NSButton* row = nullptr;
    for (int press = 0; press < 10 && !row; ++press) {
        pressKeysym(tab);
        takeInput();
        for (const auto& button : panel->subfolderButtons()) {
            if (panel->firstResponder() == button.get()) row = button.get();
        }
    }
    ASSERT_TRUE(row) << "Tab reached no row";
    ASSERT_TRUE(waitUntilShown(*panel));
    const Shot after = shot(*panel);
    writeScreenshot(*panel, testOutputFolder() + "folder-browser-row-ring.png");

    const ScreenRect place = pixelRect(*row);
    const std::uint32_t face = before.at(place.x + place.width - 2, place.y + place.height / 2);
    const auto name = inkBox(before, place, face);
    ASSERT_TRUE(name) << "the row shows no name";
    const auto ring = changedPixels(before, after, place);
    EXPECT_FALSE(ring.empty()) << "no ring shows";
    long overName = 0;
    for (const auto& pixel : ring) overName += contains(*name, pixel);
    EXPECT_EQ(overName, 0) << "of " << ring.size() << " ring pixels, over the name at " << *name;
    panel->cancel();
}

}  // namespace
