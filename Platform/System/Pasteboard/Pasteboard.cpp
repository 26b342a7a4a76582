/*
 * Connects the general pasteboard to whichever backend is installed. NSPasteboard refuses every
 * type but plain string and forwards each call to the backend it reads at that moment, so a
 * backend swapped in between two calls takes over at the next one.
 */
#include <utility>

#include "NSPasteboard.h"

namespace {

// The slot is created on first use and starts as an in-memory simulation.
std::shared_ptr<NSPasteboardBackend>& backendSlot() {
    static std::shared_ptr<NSPasteboardBackend> backend = std::make_shared<SimulatedPasteboard>();
    return backend;
}

}  // namespace

NSPasteboard& NSPasteboard::general() {
    static NSPasteboard pasteboard;
    return pasteboard;
}

long NSPasteboard::clearContents() {
    Pasteboard::backend()->clearContents();
    return ++changeCount_;
}

bool NSPasteboard::setString(const std::string& string, const NSPasteboardType& forType) {
    if (forType != NSPasteboardTypeString) return false;
    return Pasteboard::backend()->setString(string);
}

std::optional<std::string> NSPasteboard::string(const NSPasteboardType& forType) {
    if (forType != NSPasteboardTypeString) return std::nullopt;
    return Pasteboard::backend()->string();
}

std::shared_ptr<NSPasteboardBackend> Pasteboard::backend() {
    return backendSlot();
}

std::shared_ptr<NSPasteboardBackend> Pasteboard::setBackend(std::shared_ptr<NSPasteboardBackend> backend) {
    // A null argument installs a fresh simulation, so backend() never hands out null; the replaced
    // backend is returned for a scoped guard to restore.
    if (!backend) backend = std::make_shared<SimulatedPasteboard>();
    return std::exchange(backendSlot(), std::move(backend));
}
