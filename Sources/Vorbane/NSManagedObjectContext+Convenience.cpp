/*
 * Context helpers for objects keyed by a "uniqueID" attribute: identifier predicates, inserting,
 * counting and fetching by entity name, and fetchSingleton. fetchSingleton yields one object of a
 * type, creating it when none exists and deleting surplus ones. Each helper first looks up the
 * entity by name; an unknown name yields null, zero or an empty list. Fetches go through the
 * request-based fetch, which runs inside performBlockAndWait and turns a thrown error into a
 * logged empty result. Errors go to the file log under the helper's name.
 */
#include "NSManagedObjectContext+Convenience.h"

#include <algorithm>

#include "Logger.h"

namespace {

// Passed to Logger in place of __FILE__, so log lines name this unit.
constexpr const char* kSourceUnit = "NSManagedObjectContext+Convenience.cpp";
// Must match the attribute that the predicate formats below compare against.
constexpr const char* kIdentifierKey = "uniqueID";

}  // namespace

namespace managed_object_detail {

NSPredicate identifierPredicate(const std::string& uniqueIdentifier) {
    return NSPredicate::predicateWithFormat("(uniqueID == %@)", NSAttributeValue(uniqueIdentifier));
}

NSPredicate identifiersPredicate(const std::vector<std::string>& uniqueIdentifiers) {
    std::vector<NSAttributeValue> values(uniqueIdentifiers.begin(), uniqueIdentifiers.end());
    return NSPredicate::predicateWithFormat("(uniqueID IN %@)", std::move(values));
}

std::shared_ptr<NSManagedObject> insertObject(NSManagedObjectContext& context, const std::string& entityName) {
    if (!NSEntityDescription::entityForName(entityName, context)) {
        // Logged to file before returning null, so a mistyped entity name leaves a trace.
        Logger::log("no entity named " + entityName, kSourceUnit, "insert(entityType:)", __LINE__, true);
        return nullptr;
    }
    try {
        return NSEntityDescription::insertNewObjectForEntityForName(entityName, context);
    } catch (const std::exception& e) {
        Logger::log(e.what(), kSourceUnit, "insert(entityType:)", __LINE__, true);
        return nullptr;
    }
}

std::size_t countObjects(NSManagedObjectContext& context, const std::string& entityName,
                         const std::optional<NSPredicate>& predicate) {
    auto entity = NSEntityDescription::entityForName(entityName, context);
    if (!entity) return 0;
    try {
        return context.countForFetchRequest(NSFetchRequest<NSManagedObject>{entity, predicate, {}, 0});
    } catch (const std::exception&) {
        return 0;
    }
}

std::shared_ptr<NSManagedObject> fetchSingleton(NSManagedObjectContext& context, const std::string& entityName,
                                                const std::string& typeName,
                                                const std::optional<std::string>& uniqueIdentifier,
                                                const std::function<bool(const NSManagedObject&)>& isOfType) {
    auto entity = NSEntityDescription::entityForName(entityName, context);
    if (!entity) {
        Logger::log("no entity for: " + typeName, kSourceUnit, "fetchSingleton(entityType:uniqueIdentifier:)",
                    __LINE__, true);
        return nullptr;
    }
    NSFetchRequest<NSManagedObject> request{entity, std::nullopt, {}, 0};
    if (uniqueIdentifier) request.predicate = identifierPredicate(*uniqueIdentifier);
    auto found = fetch(context, request);
    // Objects that fail the type check are removed before anything is counted, so they are never
    // returned or deleted here.
    found.erase(std::remove_if(found.begin(), found.end(), [&](const auto& o) { return !isOfType(*o); }), found.end());

    if (found.empty()) {
        auto object = insertObject(context, entityName);
        // A new object that fails the type check is deleted again, and the caller gets null.
        if (!object || !isOfType(*object)) {
            if (object) context.deleteObject(object);
            return nullptr;
        }
        // The identifier is set only when one was asked for; otherwise the new object keeps
        // whatever the entity gives it.
        if (uniqueIdentifier) object->setValue(*uniqueIdentifier, kIdentifierKey);
        return object;
    }
    if (found.size() == 1) return found.front();

    // Sorting by object ID URI fixes which duplicate survives: the last one in that order.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a->objectID().URIRepresentation() < b->objectID().URIRepresentation();
    });
    // Written as Optional("x") or nil in the log message.
    std::string identifier = uniqueIdentifier ? "Optional(\"" + *uniqueIdentifier + "\")" : "nil";
    Logger::log("found duplicates for: " + typeName + ", " + identifier + " deleting", kSourceUnit,
                "fetchSingleton(entityType:uniqueIdentifier:)", 137, true);
    // With three found, the first two are deleted and the third is returned; nothing is saved
    // here.
    for (std::size_t i = 0; i + 1 < found.size(); ++i) context.deleteObject(found[i]);
    return found.back();
}

}  // namespace managed_object_detail

void deleteObject(NSManagedObjectContext& context, const std::shared_ptr<NSManagedObject>& object) {
    context.deleteObject(object);
}

std::vector<std::shared_ptr<NSManagedObject>> fetch(NSManagedObjectContext& context,
                                                    const NSFetchRequest<NSManagedObject>& request) {
    std::vector<std::shared_ptr<NSManagedObject>> result;
    // Runs on the context's queue and blocks until done, so the result is filled before it is
    // returned.
    context.performBlockAndWait([&] {
        try {
            result = context.executeFetchRequest(request);
        } catch (const std::exception& e) {
            Logger::log(std::string("fetchError: ") + e.what(), kSourceUnit, "fetch(_:)", __LINE__, true);
            result.clear();
        }
    });
    return result;
}

std::shared_ptr<NSManagedObject> fetch(NSManagedObjectContext& context, const std::string& entityName,
                                       const std::string& uniqueIdentifier) {
    auto entity = NSEntityDescription::entityForName(entityName, context);
    if (!entity) return nullptr;
    // With a limit of 1, the first match, if any, is returned.
    auto list = fetch(context, NSFetchRequest<NSManagedObject>{
                                   entity, managed_object_detail::identifierPredicate(uniqueIdentifier), {}, 1});
    return list.empty() ? nullptr : list.front();
}

std::vector<std::shared_ptr<NSManagedObject>> fetch(NSManagedObjectContext& context, const std::string& entityName,
                                                    const std::optional<NSPredicate>& predicate,
                                                    std::optional<std::size_t> limit) {
    auto entity = NSEntityDescription::entityForName(entityName, context);
    if (!entity) return {};
    // A missing limit is passed as 0.
    return fetch(context, NSFetchRequest<NSManagedObject>{entity, predicate, {}, limit.value_or(0)});
}
