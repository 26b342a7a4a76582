#include "Form.h"
#include "FormHotKeyInput.h"
#include "FormNumberInput.h"
#include "FormTextInput.h"
#include "FormViewFactory.h"
#include "FormViewRenderer.h"
#include "LiveWindowSupport.h"
#include "NumberFormatter.h"
#include "TempDir.h"
#include "TextInputSources.h"

// A rendered form shown on the X server and typed into by the user through
// XTEST: the text input, the number input and the hot-key recorder.

namespace {

class LiveFormTypingTest : public LiveWindowTest {};

TEST_F(LiveFormTypingTest, TypedTextDigitsAndAHotKeyReachTheFormsInputs) {
    // Key names come from the X server's keymap, as in the program.
    auto keyboard = KeyboardInputSources::makeSystemBackend(connection, "/nonexistent");
    ASSERT_TRUE(keyboard);
    ScopedKeyboardInputSourcesBackend keyboardScope(keyboard);
    auto window = std::make_shared<NSWindow>(CGRect(100, 400, 460, 200));
    window->setTitle("Form");
    auto host = std::make_shared<NSView>();
    host->setTranslatesAutoresizingMaskIntoConstraints(false);
    auto content = window->contentView();
    content->addSubview(host);
    NSLayoutConstraint::activate({host->topAnchor().constraintEqualTo(content->topAnchor()),
                                  host->leftAnchor().constraintEqualTo(content->leftAnchor()),
                                  host->rightAnchor().constraintEqualTo(content->rightAnchor())});

    auto form = std::make_shared<Form>("Typing", 460, 0.6, FormViewFactory::shared());
    auto name = FormBase::make<FormTextInput>();
    name->setLabel("Name");
    int nameReports = 0;
    std::string reported;
    name->setValueChanged([&](FormElement&) {
        ++nameReports;
        reported = name->value();
    });
    form->add(name);
    auto count = FormBase::make<FormNumberInput>();
    count->setLabel("Count");
    count->setFormatter(std::make_shared<NumberFormatter>());  // without one the value is 0
    form->add(count);
    auto hotKey = FormBase::make<FormHotKeyInput>();
    hotKey->setLabel("Hot key");
    int hotKeyReports = 0;
    hotKey->setValueChanged([&](FormElement&) { ++hotKeyReports; });
    form->add(hotKey);

    FormViewRenderer renderer(host, FormViewRenderer::RenderMode::normal, false);
    renderer.render(*form);
    window->layoutIfNeeded();
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(waitUntilShown(*window)) << differingPixels(*window) << " pixels differ";

    // Text: shown at once, reported once after the pause.
    clickView(*name->textInput());
    ASSERT_TRUE(waitFor([&] { return name->textInput()->currentEditor() != nullptr; }))
        << "the text input did not take the click";
    typeText("Ann Lee");
    EXPECT_TRUE(waitFor([&] { return name->textInput()->stringValue() == "Ann Lee"; }))
        << name->textInput()->stringValue();
    // The report waits for a pause in typing, on the loop's clock.
    EXPECT_EQ(nameReports, 0) << "reported before the pause";
    loop_->advance(FormTextInput::reportDelay);
    EXPECT_TRUE(waitFor([&] { return nameReports > 0; })) << "no debounced change report";
    EXPECT_EQ(nameReports, 1) << "one report for the whole word";
    EXPECT_EQ(reported, "Ann Lee");
    EXPECT_EQ(name->value(), "Ann Lee");

    // Digits: the number input's value.
    clickView(*count->textInput());
    ASSERT_TRUE(waitFor([&] { return count->textInput()->currentEditor() != nullptr; }))
        << "the number input did not take the click";
    typeText("42");
    EXPECT_TRUE(waitFor([&] { return count->value() == 42; })) << count->textInput()->stringValue();

    // Hot key: a click starts recording, Ctrl+Shift+K is recorded and shown.
    clickView(*hotKey->textInput());
    ASSERT_TRUE(waitFor([&] { return hotKey->textInput()->globalEventMonitor() != nullptr; }))
        << "the hot-key input did not start recording";
    xcb_keycode_t control = 0, shift = 0, k = 0;
    bool unused = false;
    ASSERT_TRUE(keyFor(0xffe3, control, unused));  // Control_L
    ASSERT_TRUE(keyFor(0xffe1, shift, unused));    // Shift_L
    ASSERT_TRUE(keyFor('k', k, unused));
    client->pressKey(control);
    client->pressKey(shift);
    client->pressKey(k);
    client->releaseKey(k);
    client->releaseKey(shift);
    client->releaseKey(control);
    EXPECT_TRUE(waitFor([&] { return hotKey->keyCode() == 0x28; })) << hotKey->keyCode();  // K
    EXPECT_EQ(hotKey->modifier(), 0x1000 | 0x200) << "control and shift";
    EXPECT_TRUE(waitFor([&] { return hotKey->textInput()->globalEventMonitor() == nullptr; }))
        << "still recording";
    EXPECT_GE(hotKeyReports, 1);
    const std::string shown = hotKey->textInput()->stringValue();
    EXPECT_EQ(shown, "Shift+Ctrl+K");  // modifiers by name, the key as the layout types it, in capitals

    EXPECT_TRUE(waitFor([&] { return differingPixels(*window) == 0; }))
        << differingPixels(*window) << " pixels differ";
    writeScreenshot(*window, testOutputFolder() + "live-form.png");
}

}  // namespace
