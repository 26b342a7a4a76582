/*
 * Picks the system's keyboard input sources backend in a fixed order. First comes the X server's
 * live keymap, if one can be compiled now. Next comes one layout compiled from the XKB names in a
 * KEY=value keyboard configuration file. When neither yields a layout, it returns null and gives a
 * label saying why. The X backend compiles the keymap again on every query, while the fixed
 * backend returns the one source it was given.
 */
#include <fstream>

#include "TextInputSources.h"
#include "X11Connection.h"

namespace {

// The X server's keyboard, read again on every question so that a layout
// switch is followed. Holds its connection for its life; main thread only.
class X11KeyboardInputSources : public KeyboardInputSourcesBackend {
public:
    explicit X11KeyboardInputSources(std::shared_ptr<X11Connection> display) : display_(std::move(display)) {}

    // Builds a new source object on every call, so two calls never return the same pointer.
    // Returns null, rather than a source without a layout, when the server gives no keymap.
    TISInputSourceRef currentKeyboardInputSource() override {
        auto source = std::make_shared<TISInputSource>();
        source->inputSourceID = "x11:core-keyboard";
        source->unicodeKeyLayoutData = UCKeyboardLayout::fromX11(*display_);
        if (!source->unicodeKeyLayoutData) return nullptr;
        return source;
    }
    TISInputSourceRef currentASCIICapableKeyboardLayoutInputSource() override { return currentKeyboardInputSource(); }

private:
    std::shared_ptr<X11Connection> display_;
};

// One layout from fixed names (the system keyboard configuration).
class FixedKeyboardInputSources : public KeyboardInputSourcesBackend {
public:
    explicit FixedKeyboardInputSources(TISInputSourceRef source) : source_(std::move(source)) {}
    TISInputSourceRef currentKeyboardInputSource() override { return source_; }
    TISInputSourceRef currentASCIICapableKeyboardLayoutInputSource() override { return source_; }

private:
    TISInputSourceRef source_;
};

// KEY="value" lines of the keyboard configuration; quotes optional.
std::string configValue(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string line;
    std::string value;
    while (std::getline(in, line)) {
        // A prefix test. Because the '=' is part of the prefix, a longer key such as XKBLAYOUTS
        // does not match; lines with leading spaces do not match either.
        if (line.rfind(key + "=", 0) != 0) continue;
        value = line.substr(key.size() + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    }
    // Several layouts: the first is the one in use at start.
    return value.substr(0, value.find(','));
}

}  // namespace

std::shared_ptr<KeyboardInputSourcesBackend> KeyboardInputSources::makeSystemBackend(
    const std::shared_ptr<X11Connection>& display, const std::string& configPath, std::string* label) {
    // Compiles the keymap here only to test that one exists; the result is thrown away, and the
    // backend compiles its own on each query.
    if (display && UCKeyboardLayout::fromX11(*display)) {
        if (label) *label = "keyboard: X server";
        return std::make_shared<X11KeyboardInputSources>(display);
    }
    std::string layout = configValue(configPath, "XKBLAYOUT");
    // Without a layout name there is nothing to compile, so the variant and model are not read.
    if (!layout.empty()) {
        auto source = std::make_shared<TISInputSource>();
        source->inputSourceID = "xkb:" + layout;
        source->unicodeKeyLayoutData = UCKeyboardLayout::fromNames(layout, configValue(configPath, "XKBVARIANT"),
                                                                   configValue(configPath, "XKBMODEL"));
        if (source->unicodeKeyLayoutData) {
            if (label) *label = "keyboard: " + configPath;
            return std::make_shared<FixedKeyboardInputSources>(source);
        }
    }
    // Reached when there is no display, the X keymap failed and the file gave no layout or one
    // that xkbcommon could not compile.
    if (label) *label = "keyboard: simulated (no X keyboard, no " + configPath + ")";
    return nullptr;
}
