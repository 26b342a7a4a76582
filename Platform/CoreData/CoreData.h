#pragma once

#include <cxxabi.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <variant>
#include <vector>

#include "URL.h"

// A small object store shaped like the platform's Core Data, over SQLite:
// a model of entities with plain attributes, a persistent container with one
// SQLite store, and a context that inserts, fetches (unsaved changes
// included), deletes and saves managed objects. Each entity is one table;
// every statement binds its values as parameters. Only what the utility
// library calls exists.

// A failed store operation.
class NSError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An attribute's value: absent, text, integer or floating point.
using NSAttributeValue = std::variant<std::monostate, std::string, std::int64_t, double>;

enum class NSAttributeType { string, integer64, double_ };

struct NSAttributeDescription {
    std::string name;
    NSAttributeType attributeType = NSAttributeType::string;
};

// The runtime name of a class (as the platform names classes).
template <typename T>
std::string NSStringFromClass() {
    int status = 0;
    const char* mangled = typeid(T).name();
    char* text = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    if (status != 0 || !text) return mangled;
    std::string name = text;
    std::free(text);
    return name;
}

class NSManagedObject;
class NSManagedObjectContext;

class NSEntityDescription {
public:
    std::string name;
    std::vector<NSAttributeDescription> properties;
    // Makes an empty object of the class the entity is registered for.
    std::function<std::shared_ptr<NSManagedObject>()> instantiate;

    // An entity of class T, named by the class's runtime name.
    template <typename T>
    static std::shared_ptr<NSEntityDescription> entityForClass(std::vector<NSAttributeDescription> properties) {
        auto entity = std::make_shared<NSEntityDescription>();
        entity->name = NSStringFromClass<T>();
        entity->properties = std::move(properties);
        entity->instantiate = [] { return std::make_shared<T>(); };
        return entity;
    }

    bool hasAttribute(const std::string& key) const;

    // The entity of that name in the context's model; absent when none.
    static std::shared_ptr<NSEntityDescription> entityForName(const std::string& name, NSManagedObjectContext& context);
    // A new object of the named entity, inserted into the context. Throws
    // NSError for an entity the model does not know.
    static std::shared_ptr<NSManagedObject> insertNewObjectForEntityForName(const std::string& name,
                                                                            NSManagedObjectContext& context);
};

class NSManagedObjectModel {
public:
    explicit NSManagedObjectModel(std::vector<std::shared_ptr<NSEntityDescription>> entities);
    const std::vector<std::shared_ptr<NSEntityDescription>>& entities() const { return entities_; }
    std::shared_ptr<NSEntityDescription> entityNamed(const std::string& name) const;

private:
    std::vector<std::shared_ptr<NSEntityDescription>> entities_;
};

// Identity of an object: temporary until its first save, then the row of
// its table in the store.
class NSManagedObjectID {
public:
    bool isTemporaryID() const { return primaryKey == 0; }
    // "x-coredata://<store>/<entity>/p<row>", or "x-coredata:///<entity>/t<uuid>"
    // while temporary.
    std::string URIRepresentation() const;

    std::string entityName;
    std::string storeIdentifier;
    std::int64_t primaryKey = 0;
    std::string temporaryIdentifier;
};

class NSManagedObject : public std::enable_shared_from_this<NSManagedObject> {
public:
    NSManagedObject() = default;
    virtual ~NSManagedObject() = default;
    NSManagedObject(const NSManagedObject&) = delete;
    NSManagedObject& operator=(const NSManagedObject&) = delete;

    const std::shared_ptr<NSEntityDescription>& entity() const { return entity_; }
    const NSManagedObjectID& objectID() const { return objectID_; }
    bool isInserted() const { return inserted_; }
    bool isDeleted() const { return deleted_; }

    // Key-value coding of the entity's attributes. Reading an unknown key
    // gives the absent value; setting one is refused (false).
    NSAttributeValue valueForKey(const std::string& key) const;
    bool setValue(NSAttributeValue value, const std::string& key);

private:
    friend class NSManagedObjectContext;
    friend class NSEntityDescription;
    std::shared_ptr<NSEntityDescription> entity_;
    NSManagedObjectID objectID_;
    std::map<std::string, NSAttributeValue> values_;
    bool inserted_ = false;
    bool deleted_ = false;
    bool updated_ = false;
};

struct NSPredicate {
    enum class Operator { equal, in };
    std::string key;
    Operator op = Operator::equal;
    std::vector<NSAttributeValue> values;

    // The two forms this store evaluates: "(<key> == %@)" with one value and
    // "(<key> IN %@)" with a list. Throws std::invalid_argument for others.
    static NSPredicate predicateWithFormat(const std::string& format, NSAttributeValue argument);
    static NSPredicate predicateWithFormat(const std::string& format, std::vector<NSAttributeValue> argument);

    bool evaluateWithObject(const NSManagedObject& object) const;
};

struct NSSortDescriptor {
    std::string key;
    bool ascending = true;
};

// A fetch for objects of class T (NSManagedObject: any).
template <typename T = NSManagedObject>
struct NSFetchRequest {
    std::shared_ptr<NSEntityDescription> entity;
    std::optional<NSPredicate> predicate;
    std::vector<NSSortDescriptor> sortDescriptors;
    // 0: no limit.
    std::size_t fetchLimit = 0;
};

class NSPersistentStoreCoordinator {
public:
    explicit NSPersistentStoreCoordinator(std::shared_ptr<NSManagedObjectModel> model);
    ~NSPersistentStoreCoordinator();
    NSPersistentStoreCoordinator(const NSPersistentStoreCoordinator&) = delete;
    NSPersistentStoreCoordinator& operator=(const NSPersistentStoreCoordinator&) = delete;

    // Opens (creating when missing) the SQLite store at the URL; the path
    // ":memory:" keeps it in memory. Throws NSError.
    void addPersistentStore(const URL& url);
    const std::shared_ptr<NSManagedObjectModel>& managedObjectModel() const { return model_; }
    const std::string& storeIdentifier() const { return storeIdentifier_; }

private:
    friend class NSManagedObjectContext;
    std::shared_ptr<NSManagedObjectModel> model_;
    void* db_ = nullptr;
    std::string storeIdentifier_;
    std::recursive_mutex mutex_;
};

// Objects of one store. Its operations are serialised: `performBlockAndWait`
// runs the block on the caller's thread while no other block of this
// context runs.
class NSManagedObjectContext {
public:
    explicit NSManagedObjectContext(std::shared_ptr<NSPersistentStoreCoordinator> coordinator);

    const std::shared_ptr<NSPersistentStoreCoordinator>& persistentStoreCoordinator() const { return coordinator_; }

    void performBlockAndWait(const std::function<void()>& block);

    // Saved objects that match, with this context's unsaved inserts,
    // changes and deletions applied. Throws NSError.
    std::vector<std::shared_ptr<NSManagedObject>> executeFetchRequest(const NSFetchRequest<NSManagedObject>& request);
    template <typename T>
    std::vector<std::shared_ptr<T>> executeFetchRequest(const NSFetchRequest<T>& request) {
        NSFetchRequest<NSManagedObject> untyped{request.entity, request.predicate, request.sortDescriptors,
                                                request.fetchLimit};
        std::vector<std::shared_ptr<T>> out;
        for (auto& object : executeFetchRequest(untyped)) {
            if (auto typed = std::dynamic_pointer_cast<T>(object)) out.push_back(std::move(typed));
        }
        return out;
    }
    template <typename T>
    std::size_t countForFetchRequest(const NSFetchRequest<T>& request) {
        NSFetchRequest<NSManagedObject> untyped{request.entity, request.predicate, {}, 0};
        return executeFetchRequest(untyped).size();
    }

    void insertObject(const std::shared_ptr<NSManagedObject>& object);
    void deleteObject(const std::shared_ptr<NSManagedObject>& object);
    bool hasChanges() const;
    // Writes inserts, changes and deletions in one transaction. Throws NSError.
    void save();

private:
    friend class NSManagedObject;
    std::shared_ptr<NSManagedObject> registered(const NSEntityDescription& entity, std::int64_t primaryKey);

    std::shared_ptr<NSPersistentStoreCoordinator> coordinator_;
    std::recursive_mutex mutex_;
    // Saved objects by entity and row; inserted ones in insertion order.
    std::map<std::pair<std::string, std::int64_t>, std::shared_ptr<NSManagedObject>> registered_;
    std::vector<std::shared_ptr<NSManagedObject>> inserted_;
};

class NSPersistentContainer {
public:
    NSPersistentContainer(std::string name, std::shared_ptr<NSManagedObjectModel> model);

    // Where the store lives; by default "<name>.sqlite" in the application
    // support folder.
    URL storeURL;
    // Opens the store; the completion gets the error, or none.
    void loadPersistentStores(const std::function<void(const std::optional<NSError>& error)>& completion);
    NSManagedObjectContext& viewContext() { return *viewContext_; }
    const std::shared_ptr<NSPersistentStoreCoordinator>& persistentStoreCoordinator() const { return coordinator_; }

private:
    std::string name_;
    std::shared_ptr<NSPersistentStoreCoordinator> coordinator_;
    std::unique_ptr<NSManagedObjectContext> viewContext_;
};
