#pragma once

#include <memory>
#include <optional>
#include <string>

// Pasteboard types; only plain text is carried.
using NSPasteboardType = std::string;
inline const NSPasteboardType NSPasteboardTypeString = "public.utf8-plain-text";

// The general pasteboard: text that copy puts and paste takes, shared with
// the other programs of the session through the installed backend. Main
// thread only.
class NSPasteboard {
public:
    static NSPasteboard& general();

    // Empties the pasteboard (and gives up the system's clipboard);
    // returns the new change count.
    long clearContents();
    // False for other types than string or when the system refuses.
    bool setString(const std::string& string, const NSPasteboardType& forType);
    // Absent when the pasteboard holds no text or the type is not string.
    std::optional<std::string> string(const NSPasteboardType& forType);
    // Counts clearContents calls.
    long changeCount() const { return changeCount_; }

private:
    NSPasteboard() = default;
    long changeCount_ = 0;
};

// The system side: where the text goes. Main thread.
class NSPasteboardBackend {
public:
    virtual ~NSPasteboardBackend() = default;
    virtual void clearContents() = 0;
    virtual bool setString(const std::string& string) = 0;
    virtual std::optional<std::string> string() = 0;
};

class Pasteboard {
public:
    // A SimulatedPasteboard until one is installed.
    static std::shared_ptr<NSPasteboardBackend> backend();
    // Returns the backend it replaces; null installs a new simulation.
    static std::shared_ptr<NSPasteboardBackend> setBackend(std::shared_ptr<NSPasteboardBackend> backend);
};

// Installs a pasteboard backend for its lifetime.
class ScopedPasteboardBackend {
public:
    explicit ScopedPasteboardBackend(std::shared_ptr<NSPasteboardBackend> backend)
        : previous_(Pasteboard::setBackend(std::move(backend))) {}
    ~ScopedPasteboardBackend() { Pasteboard::setBackend(std::move(previous_)); }
    ScopedPasteboardBackend(const ScopedPasteboardBackend&) = delete;
    ScopedPasteboardBackend& operator=(const ScopedPasteboardBackend&) = delete;

private:
    std::shared_ptr<NSPasteboardBackend> previous_;
};

// A pasteboard in memory, as tests set it (another program copying is a
// setString too).
class SimulatedPasteboard : public NSPasteboardBackend {
public:
    void clearContents() override { text_.reset(); }
    bool setString(const std::string& string) override {
        text_ = string;
        return true;
    }
    std::optional<std::string> string() override { return text_; }

private:
    std::optional<std::string> text_;
};
