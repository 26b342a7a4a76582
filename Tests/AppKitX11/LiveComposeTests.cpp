#include <cstdlib>
#include <list>
#include <optional>

#include "LiveWindowSupport.h"
#include "TempDir.h"
#include "X11KeyInput.h"

// Dead keys and the Compose key typed through XTEST on a Spanish layout,
// with Right Alt as the Compose key. The compose table is read when the
// presenter starts, so each test sets the locale's files first.

namespace {

constexpr std::uint32_t kDeadAcute = 0xfe51;
constexpr std::uint32_t kMultiKey = 0xff20;
constexpr std::uint32_t kNtilde = 0xf1;

bool setxkbmapAvailable() {
    return std::system("command -v setxkbmap >/dev/null 2>&1") == 0;
}

class ComposeTest : public LiveWindowTest {
protected:
    // Compose files: the test's own XCOMPOSEFILE when `composeFile` is
    // given, else only the locale's table (none when `localeTables` is
    // false). The user's own files are never read.
    void start(std::optional<std::string> composeFile, bool localeTables = true) {
        CADENSOR_REQUIRE_TOOL(setxkbmapAvailable(), "setxkbmap");
        env_.emplace_back("HOME", home_.path());
        env_.emplace_back("XDG_CONFIG_HOME", home_.path());
        env_.emplace_back("LC_ALL", "C");
        env_.emplace_back("XCOMPOSEFILE", composeFile ? home_.write("Compose", *composeFile) : home_.file("none"));
        if (!localeTables) env_.emplace_back("XLOCALEDIR", home_.file("none"));
        ASSERT_NO_FATAL_FAILURE(LiveWindowTest::SetUp());
        ASSERT_EQ(layout("es -option compose:ralt"), 0) << "setxkbmap failed";
    }
    void SetUp() override {}
    void TearDown() override {
        if (server) layout("us");
        LiveWindowTest::TearDown();
    }
    int layout(const std::string& arguments) {
        // Options are cleared first: setxkbmap adds to the ones it finds.
        const std::string command = "setxkbmap -display " + server->display() + " -option '' " + arguments;
        return std::system(command.c_str());
    }

    // A window with one text field that has the keyboard focus.
    std::shared_ptr<NSTextField> focusedField() {
        window_ = std::make_shared<NSWindow>(CGRect(100, 500, 300, 80));
        auto field = NSTextField::textFieldWithString("");
        field->setFrame(CGRect(20, 28, 260, 24));
        window_->contentView()->addSubview(field);
        window_->makeKeyAndOrderFront();
        EXPECT_TRUE(waitUntilShown(*window_));
        clickView(*field);
        EXPECT_TRUE(waitFor([&] { return field->currentEditor() != nullptr; }));
        return field;
    }
    // "ñ" is on its own key only in the Spanish layout: once it arrives,
    // the presenter reads keys with the new keymap.
    void waitForSpanishKeymap(NSTextField& field) {
        pressKeysym(kNtilde);
        ASSERT_TRUE(waitFor([&] { return field.stringValue() == "ñ"; })) << field.stringValue();
    }

    std::shared_ptr<NSWindow> window_;

private:
    TempDir home_;
    std::list<ScopedEnv> env_;  // set in place: a copy would restore on its way out
};

TEST_F(ComposeTest, ADeadAcuteThenATypesAWithAcuteFromTheLocalesTable) {
    ASSERT_NO_FATAL_FAILURE(start(std::nullopt));
    auto field = focusedField();
    ASSERT_NO_FATAL_FAILURE(waitForSpanishKeymap(*field));
    pressKeysym(kDeadAcute);
    pressKeysym('a');
    pressKeysym(kDeadAcute);
    pressKeysym('e', 0xffe1);  // Shift: "É"
    typeText("o");
    EXPECT_TRUE(waitFor([&] { return field->stringValue() == "ñáÉo"; })) << field->stringValue();
}

TEST_F(ComposeTest, TheComposeKeyFollowsTheUsersComposeFileAndABrokenSequenceTypesNothing) {
    ASSERT_NO_FATAL_FAILURE(start("<Multi_key> <o> <c> : \"©\" copyright\n"
                                  "<Multi_key> <t> <m> : \"™\" trademark\n"));
    auto field = focusedField();
    ASSERT_NO_FATAL_FAILURE(waitForSpanishKeymap(*field));
    pressKeysym(kMultiKey);
    typeText("oc");
    // "t" begins a sequence, "x" breaks it: both go, as the Compose key did.
    pressKeysym(kMultiKey);
    typeText("tx");
    typeText("b");
    pressKeysym(kMultiKey);
    typeText("tm");
    EXPECT_TRUE(waitFor([&] { return field->stringValue() == "ñ©b™"; })) << field->stringValue();
}

TEST_F(ComposeTest, WithoutComposeFilesKeysTypeAsTheKeymapSays) {
    ASSERT_NO_FATAL_FAILURE(start(std::nullopt, false));
    std::string error;
    auto keys = X11KeyInput::load(*connection, &error);
    ASSERT_TRUE(keys) << error;
    EXPECT_FALSE(keys->hasComposeTable());
    xcb_keycode_t a = 0, dead = 0;
    bool shift = false;
    ASSERT_TRUE(keyFor('a', a, shift));
    ASSERT_TRUE(keyFor(kDeadAcute, dead, shift));
    // The window's presenter has no table either: the dead key types
    // nothing and the next key types itself.
    auto field = focusedField();
    ASSERT_NO_FATAL_FAILURE(waitForSpanishKeymap(*field));
    keys->reload(*connection);
    EXPECT_EQ(keys->translate(dead, 0).characters, "");
    EXPECT_EQ(keys->translate(a, 0).characters, "a");
    EXPECT_EQ(keys->translate(a, 0, X11KeyInput::Direction::release).characters, "a");
    EXPECT_EQ(keys->translate(a, 1).characters, "A");  // Shift
    pressKeysym(kDeadAcute);
    typeText("ab");
    EXPECT_TRUE(waitFor([&] { return field->stringValue() == "ñab"; })) << field->stringValue();
}

// The sequence is the keyboard's, not the window's: a table loaded
// directly gives the same texts, and a sequence under way is dropped when
// asked to (the focus moved) or when the keymap is read again.
TEST_F(ComposeTest, ASequenceUnderWayIsDroppedOnCancelAndOnAReloadedKeymap) {
    ASSERT_NO_FATAL_FAILURE(start("<dead_acute> <a> : \"á\"\n<Multi_key> <o> <c> : \"©\"\n"));
    std::string error;
    auto keys = X11KeyInput::load(*connection, &error);
    ASSERT_TRUE(keys) << error;
    ASSERT_TRUE(keys->hasComposeTable());
    keys->reload(*connection);  // the Spanish keymap
    xcb_keycode_t a = 0, dead = 0, multi = 0, o = 0, c = 0;
    bool shift = false;
    ASSERT_TRUE(keyFor('a', a, shift));
    ASSERT_TRUE(keyFor(kDeadAcute, dead, shift));
    ASSERT_TRUE(keyFor(kMultiKey, multi, shift));
    ASSERT_TRUE(keyFor('o', o, shift));
    ASSERT_TRUE(keyFor('c', c, shift));
    EXPECT_EQ(keys->translate(dead, 0).characters, "");
    EXPECT_EQ(keys->translate(dead, 0, X11KeyInput::Direction::release).characters, "");
    EXPECT_EQ(keys->translate(a, 0).characters, "á");
    EXPECT_EQ(keys->translate(multi, 0).characters, "");
    EXPECT_EQ(keys->translate(o, 0).characters, "");
    EXPECT_EQ(keys->translate(c, 0).characters, "©");

    keys->translate(dead, 0);
    keys->cancelCompose();
    EXPECT_EQ(keys->translate(a, 0).characters, "a");
    keys->translate(multi, 0);
    keys->reload(*connection);
    EXPECT_EQ(keys->translate(o, 0).characters, "o");
}

}  // namespace
