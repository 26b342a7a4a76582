#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CoreData.h"

// Conveniences on a managed object context: insert, delete, count and fetch
// objects by their class, a predicate or a text identifier, and fetch one
// object that is made when missing and freed of duplicates. The entity of a
// class is the one named by the class's runtime name; objects with an
// identity keep it in the text attribute "uniqueID". Failures are not
// reported: a failed fetch gives an empty list, a failed count 0, an
// unknown entity absent. Fetches run inside `performBlockAndWait`, so any
// thread may call them; inserting and deleting use the context directly.

template <typename T>
std::string entityName() {
    return NSStringFromClass<T>();
}

namespace managed_object_detail {
std::shared_ptr<NSManagedObject> insertObject(NSManagedObjectContext& context, const std::string& entityName);
std::size_t countObjects(NSManagedObjectContext& context, const std::string& entityName,
                         const std::optional<NSPredicate>& predicate);
std::shared_ptr<NSManagedObject> fetchSingleton(NSManagedObjectContext& context, const std::string& entityName,
                                                const std::string& typeName,
                                                const std::optional<std::string>& uniqueIdentifier,
                                                const std::function<bool(const NSManagedObject&)>& isOfType);
NSPredicate identifierPredicate(const std::string& uniqueIdentifier);
NSPredicate identifiersPredicate(const std::vector<std::string>& uniqueIdentifiers);
}  // namespace managed_object_detail

// A new object of T in the context; absent (nothing inserted) when the
// model has no entity of T's name or that entity makes objects of another
// class.
template <typename T>
std::shared_ptr<T> insert(NSManagedObjectContext& context) {
    auto object = managed_object_detail::insertObject(context, entityName<T>());
    auto typed = std::dynamic_pointer_cast<T>(object);
    if (object && !typed) context.deleteObject(object);
    return typed;
}

void deleteObject(NSManagedObjectContext& context, const std::shared_ptr<NSManagedObject>& object);

// Runs on the caller's thread.
template <typename T>
std::size_t count(NSManagedObjectContext& context, const std::optional<NSPredicate>& predicate) {
    return managed_object_detail::countObjects(context, entityName<T>(), predicate);
}

std::vector<std::shared_ptr<NSManagedObject>> fetch(NSManagedObjectContext& context,
                                                    const NSFetchRequest<NSManagedObject>& request);

template <typename T>
std::vector<std::shared_ptr<T>> fetch(NSManagedObjectContext& context, const NSFetchRequest<T>& request) {
    NSFetchRequest<NSManagedObject> untyped{request.entity, request.predicate, request.sortDescriptors,
                                            request.fetchLimit};
    std::vector<std::shared_ptr<T>> out;
    for (auto& object : fetch(context, untyped)) {
        if (auto typed = std::dynamic_pointer_cast<T>(object)) out.push_back(std::move(typed));
    }
    return out;
}

template <typename T>
std::vector<std::shared_ptr<T>> fetch(NSManagedObjectContext& context, const std::optional<NSPredicate>& predicate,
                                      const std::optional<std::vector<NSSortDescriptor>>& sortDescriptors,
                                      std::optional<std::size_t> limit) {
    auto entity = NSEntityDescription::entityForName(entityName<T>(), context);
    if (!entity) return {};
    NSFetchRequest<T> request{entity, predicate, sortDescriptors.value_or(std::vector<NSSortDescriptor>{}),
                              limit.value_or(0)};
    return fetch(context, request);
}

template <typename T>
std::shared_ptr<T> first(NSManagedObjectContext& context, const std::optional<NSPredicate>& predicate) {
    auto list = fetch<T>(context, predicate, std::nullopt, 1);
    return list.empty() ? nullptr : list.front();
}

template <typename T>
std::shared_ptr<T> fetch(NSManagedObjectContext& context, const std::string& uniqueIdentifier) {
    return first<T>(context, managed_object_detail::identifierPredicate(uniqueIdentifier));
}

template <typename T>
std::vector<std::shared_ptr<T>> fetch(NSManagedObjectContext& context,
                                      const std::vector<std::string>& uniqueIdentifiers) {
    return fetch<T>(context, managed_object_detail::identifiersPredicate(uniqueIdentifiers), std::nullopt,
                    std::nullopt);
}

std::shared_ptr<NSManagedObject> fetch(NSManagedObjectContext& context, const std::string& entityName,
                                       const std::string& uniqueIdentifier);
std::vector<std::shared_ptr<NSManagedObject>> fetch(NSManagedObjectContext& context, const std::string& entityName,
                                                    const std::optional<NSPredicate>& predicate,
                                                    std::optional<std::size_t> limit);

// The one object of T with that identifier (or the one object of T at all
// when no identifier is given): made when there is none; of duplicates the
// one whose object URI sorts highest stays and the others are deleted, with
// one log entry. Absent, and logged, when the model has no entity for T.
template <typename T>
std::shared_ptr<T> fetchSingleton(NSManagedObjectContext& context, const std::optional<std::string>& uniqueIdentifier) {
    std::string typeName = entityName<T>();
    if (auto colons = typeName.rfind("::"); colons != std::string::npos) typeName = typeName.substr(colons + 2);
    auto object = managed_object_detail::fetchSingleton(
        context, entityName<T>(), typeName, uniqueIdentifier,
        [](const NSManagedObject& o) { return dynamic_cast<const T*>(&o) != nullptr; });
    return std::dynamic_pointer_cast<T>(object);
}
