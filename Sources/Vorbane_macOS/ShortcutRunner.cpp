#include "ShortcutRunner.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "DispatchQueue.h"
#include "Logger.h"
#include "ShortcutsLibrary.h"

namespace {

// NFC in UTF-8: byte order of valid UTF-8 is the order of its scalar values.
std::string canonicalKey(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString normalized = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status)) return text;
    std::string key;
    normalized.toUTF8String(key);
    return key;
}

void logRun(const std::string& message) {
    Logger::log(message, __FILE__, "run(actions:)", __LINE__, true);
}

}  // namespace

ShortcutRunner::ShortcutRunner(std::shared_ptr<ShortcutsEvents> shortcutsEvents)
    : shortcutsEvents_(shortcutsEvents ? std::move(shortcutsEvents) : std::make_shared<ShortcutsLibrary>()) {
    operationQueue_.setMaxConcurrentOperationCount(1);
    // Refusals of the interface belong to the run that asked.
    shortcutsEvents_->setLogHandler(logRun);
}

bool ShortcutRunner::isShortcutsEventsAvailable() const {
    return shortcutsEvents_->isAvailable();
}

void ShortcutRunner::launchShortcutsApp() {
    shortcutsEvents_->launch();
}

void ShortcutRunner::sort(std::vector<Shortcut>& shortcuts) {
    struct Keyed {
        std::string folder;
        std::string name;
        Shortcut shortcut;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(shortcuts.size());
    for (auto& shortcut : shortcuts) {
        keyed.push_back(Keyed{canonicalKey(shortcut.folder), canonicalKey(shortcut.name), std::move(shortcut)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.folder != b.folder) return a.folder < b.folder;
        return a.name < b.name;
    });
    shortcuts.clear();
    for (auto& entry : keyed) shortcuts.push_back(std::move(entry.shortcut));
}

void ShortcutRunner::loadShortcuts(LoadCompletion completion) {
    loadShortcutCompletionHandlers_.push_back(std::move(completion));
    if (isLoading_) return;
    if (!shortcutCache_.empty()) {
        answerCompletions();
        return;
    }
    isLoading_ = true;

    std::weak_ptr<ShortcutRunner> weakSelf = weak_from_this();
    auto events = shortcutsEvents_;
    std::uint64_t generation = listingGeneration_;
    auto operation = std::make_shared<BlockOperation>([weakSelf, events, generation] {
        if (weakSelf.expired()) return;
        std::vector<Shortcut> list;
        if (events->isAvailable()) {
            for (auto& item : events->shortcuts()) {
                list.push_back(Shortcut{std::move(item.id), std::move(item.name), std::move(item.subtitle),
                                        std::move(item.folder)});
            }
        }
        sort(list);
        DispatchQueue::main().async([weakSelf, generation, list = std::move(list)]() mutable {
            if (auto self = weakSelf.lock()) self->applyListing(generation, std::move(list));
        });
    });
    std::erase_if(queuedListings_, [](const std::weak_ptr<Operation>& op) { return op.expired(); });
    queuedListings_.push_back(operation);
    operationQueue_.addOperation(operation);
}

void ShortcutRunner::applyListing(std::uint64_t generation, std::vector<Shortcut> shortcuts) {
    // A listing that started before a reset may predate the change the user
    // reloads for; the listing queued after the reset answers instead.
    if (generation != listingGeneration_) return;
    shortcutCache_ = std::move(shortcuts);
    isLoading_ = false;
    answerCompletions();
}

void ShortcutRunner::answerCompletions() {
    // Taken out first: a completion may ask for the list again.
    auto handlers = std::move(loadShortcutCompletionHandlers_);
    loadShortcutCompletionHandlers_.clear();
    auto list = shortcutCache_;
    for (auto& handler : handlers) {
        if (handler) handler(list);
    }
}

void ShortcutRunner::reset() {
    shortcutCache_.clear();
    isLoading_ = false;
    ++listingGeneration_;
    for (auto& weakOperation : queuedListings_) {
        if (auto operation = weakOperation.lock()) operation->cancel();
    }
    queuedListings_.clear();
}

void ShortcutRunner::run(const Action& action) {
    run(std::vector<Action>{action});
}

void ShortcutRunner::run(const std::vector<Action>& actions) {
    std::weak_ptr<ShortcutRunner> weakSelf = weak_from_this();
    for (const auto& [id, input] : actions) {
        operationQueue_.addOperation([weakSelf, events = shortcutsEvents_, id, input] {
            // Only checked, never locked: the runner must not end on this thread.
            if (weakSelf.expired()) return;
            auto shortcut = events->shortcut(id);
            bool found = shortcut && shortcut->id == id;
            std::optional<ShortcutRunResult> result;
            if (found) result = events->run(id, input);
            std::string name = found ? shortcut->name : "";
            logRun(name + " input: " + input.value_or(""));
            logRun("result: " + (result ? result->description() : std::string()));
        });
    }
}
