/*
 * Stores managed objects in an SQLite file. Each entity gets a table named after it, with a Z_PK
 * autoincrement key and one column per property, and Z_METADATA holds the store's UUID. A context
 * keeps objects read from the store in a map keyed by entity name and primary key, and new objects
 * in an insertion list. A fetch reads only rows not yet registered, then filters, sorts and limits
 * the registered and inserted objects in memory, so unsaved changes show in its results. The store
 * must be added (addPersistentStore, through loadPersistentStores) before fetching or saving, and
 * save writes everything in one transaction before updating any object's state.
 */
#include "CoreData.h"

#include <sqlite3.h>

#include <algorithm>
#include <regex>
#include <set>

#include "FileManager.h"
#include "UUID.h"

namespace {

sqlite3* database(void* db) { return static_cast<sqlite3*>(db); }

// Wraps the name in double quotes and doubles each quote inside it, so a"b becomes "a""b" and
// SQLite reads it as one identifier.
std::string quotedIdentifier(const std::string& identifier) {
    std::string out = "\"";
    for (char c : identifier) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Appends SQLite's last message for the connection; a null connection, when no store is open,
// gives "no store" instead.
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    throw NSError(what + ": " + (db ? sqlite3_errmsg(db) : "no store"));
}

// One prepared statement; values are only ever bound, never spliced in.
class Statement {
public:
    // A null connection throws too, through fail's "no store" message.
    Statement(sqlite3* db, const std::string& sql) : db_(db) {
        if (!db || sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
            fail(db, "prepare");
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Each alternative maps to its SQLite type, and anything else, including the empty monostate,
    // binds NULL. SQLITE_TRANSIENT makes SQLite copy the text, so the value need not outlive the
    // binding.
    void bind(int index, const NSAttributeValue& value) {
        int rc = SQLITE_OK;
        if (auto* text = std::get_if<std::string>(&value)) {
            rc = sqlite3_bind_text(stmt_, index, text->data(), int(text->size()), SQLITE_TRANSIENT);
        } else if (auto* integer = std::get_if<std::int64_t>(&value)) {
            rc = sqlite3_bind_int64(stmt_, index, *integer);
        } else if (auto* real = std::get_if<double>(&value)) {
            rc = sqlite3_bind_double(stmt_, index, *real);
        } else {
            rc = sqlite3_bind_null(stmt_, index);
        }
        if (rc != SQLITE_OK) fail(db_, "bind");
    }
    // True while rows come.
    bool step() {
        // SQLITE_DONE ends the rows with false; any other code, such as busy or a constraint
        // failure, throws.
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) fail(db_, "step");
        return false;
    }
    NSAttributeValue column(int index) const {
        // Text is built from the reported byte count, so embedded NUL bytes are kept; NULL and
        // blob columns both come back as the empty value.
        switch (sqlite3_column_type(stmt_, index)) {
            case SQLITE_INTEGER: return std::int64_t(sqlite3_column_int64(stmt_, index));
            case SQLITE_FLOAT: return sqlite3_column_double(stmt_, index);
            case SQLITE_TEXT: {
                auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
                return std::string(text, std::size_t(sqlite3_column_bytes(stmt_, index)));
            }
            default: return std::monostate{};
        }
    }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Used for statements whose rows, if any, are not needed; each one is stepped and dropped.
void execute(sqlite3* db, const std::string& sql) {
    Statement statement(db, sql);
    while (statement.step()) {
    }
}

// String attributes, and any type not listed, get TEXT columns.
const char* columnType(NSAttributeType type) {
    switch (type) {
        case NSAttributeType::integer64: return "INTEGER";
        case NSAttributeType::double_: return "REAL";
        default: return "TEXT";
    }
}

bool fits(const NSAttributeValue& value, NSAttributeType type) {
    // An empty value fits any type, which lets setValue clear an attribute. A double attribute
    // also takes an int64, which setValue converts, so 5 is stored as 5.0.
    if (std::holds_alternative<std::monostate>(value)) return true;
    switch (type) {
        case NSAttributeType::string: return std::holds_alternative<std::string>(value);
        case NSAttributeType::integer64: return std::holds_alternative<std::int64_t>(value);
        case NSAttributeType::double_: return std::holds_alternative<double>(value) || std::holds_alternative<std::int64_t>(value);
    }
    return false;
}

// Absent first, then numbers, then texts.
int compareValues(const NSAttributeValue& a, const NSAttributeValue& b) {
    // Both int64 and double rank 1, so they compare with each other as numbers.
    auto rank = [](const NSAttributeValue& v) {
        if (std::holds_alternative<std::monostate>(v)) return 0;
        if (std::holds_alternative<std::string>(v)) return 2;
        return 1;
    };
    if (rank(a) != rank(b)) return rank(a) < rank(b) ? -1 : 1;
    if (rank(a) == 0) return 0;
    // Texts compare bytewise with std::string::compare, folded into -1, 0 or 1.
    if (rank(a) == 2) return std::get<std::string>(a).compare(std::get<std::string>(b)) < 0   ? -1
                             : std::get<std::string>(a) == std::get<std::string>(b) ? 0
                                                                                     : 1;
    // Integers become doubles before comparing, so int64 2 equals double 2.0; for example absent <
    // 3 < "a".
    auto number = [](const NSAttributeValue& v) {
        return std::holds_alternative<double>(v) ? std::get<double>(v) : double(std::get<std::int64_t>(v));
    };
    double x = number(a), y = number(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// The largest list a predicate hands to SQLite; longer ones are filtered
// in memory only.
constexpr std::size_t kMaximumBoundValues = 500;

}  // namespace

bool NSEntityDescription::hasAttribute(const std::string& key) const {
    // Matches by property name only, whatever the property's type.
    return std::any_of(properties.begin(), properties.end(), [&](const auto& p) { return p.name == key; });
}

std::shared_ptr<NSEntityDescription> NSEntityDescription::entityForName(const std::string& name,
                                                                        NSManagedObjectContext& context) {
    // Follows the context to its coordinator and model; null when the model has no entity of that
    // name.
    return context.persistentStoreCoordinator()->managedObjectModel()->entityNamed(name);
}

std::shared_ptr<NSManagedObject> NSEntityDescription::insertNewObjectForEntityForName(const std::string& name,
                                                                                     NSManagedObjectContext& context) {
    // Throws when the entity is unknown or has no instantiate factory. The entity is set before
    // insertObject, which ignores objects without one.
    auto entity = entityForName(name, context);
    if (!entity || !entity->instantiate) throw NSError("no entity named " + name);
    auto object = entity->instantiate();
    if (!object) throw NSError("entity " + name + " made no object");
    object->entity_ = entity;
    context.insertObject(object);
    return object;
}

NSManagedObjectModel::NSManagedObjectModel(std::vector<std::shared_ptr<NSEntityDescription>> entities)
    : entities_(std::move(entities)) {}

std::shared_ptr<NSEntityDescription> NSManagedObjectModel::entityNamed(const std::string& name) const {
    // The first entity with that name wins; null when none has it.
    for (auto& entity : entities_) {
        if (entity->name == name) return entity;
    }
    return nullptr;
}

std::string NSManagedObjectID::URIRepresentation() const {
    if (isTemporaryID()) return "x-coredata:///" + entityName + "/t" + temporaryIdentifier;
    return "x-coredata://" + storeIdentifier + "/" + entityName + "/p" + std::to_string(primaryKey);
}

NSAttributeValue NSManagedObject::valueForKey(const std::string& key) const {
    auto it = values_.find(key);
    // A key that was never set gives the empty value, the same as a NULL column read from the
    // store.
    return it == values_.end() ? NSAttributeValue{} : it->second;
}

bool NSManagedObject::setValue(NSAttributeValue value, const std::string& key) {
    // Returns false and changes nothing when the object has no entity, the key is not a property
    // or the value's type does not fit it.
    if (!entity_) return false;
    auto property = std::find_if(entity_->properties.begin(), entity_->properties.end(),
                                 [&](const auto& p) { return p.name == key; });
    if (property == entity_->properties.end() || !fits(value, property->attributeType)) return false;
    if (property->attributeType == NSAttributeType::double_ && std::holds_alternative<std::int64_t>(value)) {
        value = double(std::get<std::int64_t>(value));
    }
    values_[key] = std::move(value);
    // Only objects that are not in the insertion list are marked updated, since save writes
    // inserted objects whole.
    if (!inserted_) updated_ = true;
    return true;
}

static NSPredicate parsePredicate(const std::string& format, NSPredicate::Operator expected) {
    // Accepts only one key compared with ==  or IN against %@, optionally in parentheses and
    // spaces; "(name IN %@)" gives key name and the in operator. Anything else throws, as does an
    // operator that does not match the argument's overload, such as IN with a single value.
    static const std::regex pattern(R"(^\s*\(?\s*([A-Za-z_][A-Za-z0-9_]*)\s*(==|IN)\s*%@\s*\)?\s*$)");
    std::smatch match;
    if (!std::regex_match(format, match, pattern)) throw std::invalid_argument("unsupported predicate: " + format);
    NSPredicate predicate;
    predicate.key = match[1];
    predicate.op = match[2] == "IN" ? NSPredicate::Operator::in : NSPredicate::Operator::equal;
    if (predicate.op != expected) throw std::invalid_argument("predicate argument does not fit: " + format);
    return predicate;
}

NSPredicate NSPredicate::predicateWithFormat(const std::string& format, NSAttributeValue argument) {
    NSPredicate predicate = parsePredicate(format, Operator::equal);
    // Equality is kept as a one-value list, so evaluation treats == and IN alike.
    predicate.values.push_back(std::move(argument));
    return predicate;
}

NSPredicate NSPredicate::predicateWithFormat(const std::string& format, std::vector<NSAttributeValue> argument) {
    NSPredicate predicate = parsePredicate(format, Operator::in);
    predicate.values = std::move(argument);
    return predicate;
}

bool NSPredicate::evaluateWithObject(const NSManagedObject& object) const {
    NSAttributeValue value = object.valueForKey(key);
    // An absent value matches only when the list holds an absent value. A present one matches any
    // non-empty list value equal by compareValues, so int64 3 matches double 3.0.
    if (std::holds_alternative<std::monostate>(value)) {
        return std::any_of(values.begin(), values.end(),
                           [](const auto& v) { return std::holds_alternative<std::monostate>(v); });
    }
    return std::any_of(values.begin(), values.end(), [&](const auto& v) {
        return !std::holds_alternative<std::monostate>(v) && compareValues(v, value) == 0;
    });
}

NSPersistentStoreCoordinator::NSPersistentStoreCoordinator(std::shared_ptr<NSManagedObjectModel> model)
    : model_(std::move(model)) {}

NSPersistentStoreCoordinator::~NSPersistentStoreCoordinator() {
    // sqlite3_close_v2 waits to close until any statements still open are finalized.
    if (db_) sqlite3_close_v2(database(db_));
}

void NSPersistentStoreCoordinator::addPersistentStore(const URL& url) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (db_) throw NSError("the store is already open");
    sqlite3* db = nullptr;
    // Creates the file when it is missing. FULLMUTEX serializes use of the connection inside
    // SQLite, alongside the coordinator's own mutex.
    int rc = sqlite3_open_v2(url.path().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close_v2(db);
        throw NSError("open " + url.path() + ": " + message);
    }
    try {
        // The first Z_METADATA row holds the store's identifier, which goes into every permanent
        // object ID; a new file gets a fresh UUID.
        execute(db, "CREATE TABLE IF NOT EXISTS Z_METADATA (Z_UUID TEXT NOT NULL)");
        {
            Statement read(db, "SELECT Z_UUID FROM Z_METADATA LIMIT 1");
            if (read.step()) storeIdentifier_ = std::get<std::string>(read.column(0));
        }
        if (storeIdentifier_.empty()) {
            storeIdentifier_ = UUID().uuidString();
            Statement write(db, "INSERT INTO Z_METADATA (Z_UUID) VALUES (?)");
            write.bind(1, storeIdentifier_);
            write.step();
        }
        for (auto& entity : model_->entities()) {
            // A table already present is kept as it is; the statement only creates tables that are
            // missing.
            std::string sql = "CREATE TABLE IF NOT EXISTS " + quotedIdentifier(entity->name) + " (Z_PK INTEGER PRIMARY KEY AUTOINCREMENT";
            for (auto& property : entity->properties) sql += ", " + quotedIdentifier(property.name) + " " + columnType(property.attributeType);
            execute(db, sql + ")");
        }
    } catch (...) {
        sqlite3_close_v2(db);
        throw;
    }
    db_ = db;
}

NSManagedObjectContext::NSManagedObjectContext(std::shared_ptr<NSPersistentStoreCoordinator> coordinator)
    : coordinator_(std::move(coordinator)) {}

void NSManagedObjectContext::performBlockAndWait(const std::function<void()>& block) {
    // The lock is recursive, so the block may call the context's locking methods on the same
    // thread.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    block();
}

std::shared_ptr<NSManagedObject> NSManagedObjectContext::registered(const NSEntityDescription& entity,
                                                                    std::int64_t primaryKey) {
    auto it = registered_.find({entity.name, primaryKey});
    return it == registered_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<NSManagedObject>> NSManagedObjectContext::executeFetchRequest(
    const NSFetchRequest<NSManagedObject>& request) {
    // Takes the context's lock and then the store's, in the same order as save.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::lock_guard<std::recursive_mutex> storeLock(coordinator_->mutex_);
    if (!request.entity) throw NSError("a fetch request needs an entity");
    const NSEntityDescription& entity = *request.entity;
    sqlite3* db = database(coordinator_->db_);
    if (!db) throw NSError("no persistent store");

    std::string sql = "SELECT Z_PK";
    for (auto& property : entity.properties) sql += ", " + quotedIdentifier(property.name);
    sql += " FROM " + quotedIdentifier(entity.name);
    const auto& predicate = request.predicate;
    // The store filters only when the key is an attribute and the list has 1 to 500 values, none
    // of them empty; otherwise every row is read. Either way the predicate is still checked in
    // memory below on every object.
    bool filterInStore = predicate && entity.hasAttribute(predicate->key) && !predicate->values.empty() &&
                         predicate->values.size() <= kMaximumBoundValues &&
                         std::none_of(predicate->values.begin(), predicate->values.end(),
                                      [](const auto& v) { return std::holds_alternative<std::monostate>(v); });
    if (filterInStore) {
        sql += " WHERE " + quotedIdentifier(predicate->key) + " IN (?";
        for (std::size_t i = 1; i < predicate->values.size(); ++i) sql += ", ?";
        sql += ")";
    }
    Statement statement(db, sql);
    if (filterInStore) {
        for (std::size_t i = 0; i < predicate->values.size(); ++i) statement.bind(int(i + 1), predicate->values[i]);
    }
    while (statement.step()) {
        // Column 0 is Z_PK, which the SELECT lists first.
        std::int64_t primaryKey = std::get<std::int64_t>(statement.column(0));
        // An object already registered keeps its (maybe changed) values.
        if (registered(entity, primaryKey)) continue;
        auto object = entity.instantiate ? entity.instantiate() : nullptr;
        if (!object) throw NSError("entity " + entity.name + " made no object");
        object->entity_ = request.entity;
        object->objectID_ = {entity.name, coordinator_->storeIdentifier_, primaryKey, ""};
        for (std::size_t i = 0; i < entity.properties.size(); ++i) {
            // Column i + 1 holds property i, in the order the SELECT listed them.
            object->values_[entity.properties[i].name] = statement.column(int(i + 1));
        }
        registered_[{entity.name, primaryKey}] = object;
    }

    std::vector<std::shared_ptr<NSManagedObject>> result;
    auto consider = [&](const std::shared_ptr<NSManagedObject>& object) {
        // Deleted objects are left out, and the entity name check keeps out inserted objects of
        // other entities.
        if (object->deleted_ || object->entity_->name != entity.name) return;
        if (predicate && !predicate->evaluateWithObject(*object)) return;
        result.push_back(object);
    };
    // The map is ordered by entity name and then key, and AUTOINCREMENT keys start at 1, so
    // starting from key 0 reaches this entity's first entry.
    for (auto it = registered_.lower_bound({entity.name, 0}); it != registered_.end() && it->first.first == entity.name; ++it) {
        consider(it->second);
    }
    // Unsaved inserted objects come after the stored ones, in insertion order, before sorting.
    for (auto& object : inserted_) consider(object);

    if (!request.sortDescriptors.empty()) {
        // stable_sort keeps that order among ties; each later descriptor only breaks the earlier
        // ones' ties.
        std::stable_sort(result.begin(), result.end(), [&](const auto& a, const auto& b) {
            for (auto& descriptor : request.sortDescriptors) {
                int order = compareValues(a->valueForKey(descriptor.key), b->valueForKey(descriptor.key));
                if (order != 0) return descriptor.ascending ? order < 0 : order > 0;
            }
            return false;
        });
    }
    // A limit of 0 means no limit; the limit is applied after sorting.
    if (request.fetchLimit > 0 && result.size() > request.fetchLimit) result.resize(request.fetchLimit);
    return result;
}

void NSManagedObjectContext::insertObject(const std::shared_ptr<NSManagedObject>& object) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Null objects, objects already inserted, objects with a permanent ID and objects without an
    // entity are ignored. The others get a temporary ID with a fresh UUID and key 0.
    if (!object || object->inserted_ || !object->objectID_.isTemporaryID() || !object->entity_) return;
    object->inserted_ = true;
    object->deleted_ = false;
    object->objectID_ = {object->entity_->name, "", 0, UUID().uuidString()};
    inserted_.push_back(object);
}

void NSManagedObjectContext::deleteObject(const std::shared_ptr<NSManagedObject>& object) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!object) return;
    auto it = std::find(inserted_.begin(), inserted_.end(), object);
    // A registered object stays in the map marked deleted until save removes its row and its
    // entry.
    if (it != inserted_.end()) {
        // Never saved: it simply goes.
        inserted_.erase(it);
        object->inserted_ = false;
    }
    object->deleted_ = true;
}

bool NSManagedObjectContext::hasChanges() const {
    // The mutex is not mutable, so this const method casts away const to lock it.
    auto& self = const_cast<NSManagedObjectContext&>(*this);
    std::lock_guard<std::recursive_mutex> lock(self.mutex_);
    if (!inserted_.empty()) return true;
    return std::any_of(registered_.begin(), registered_.end(),
                       [](const auto& entry) { return entry.second->updated_ || entry.second->deleted_; });
}

void NSManagedObjectContext::save() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::lock_guard<std::recursive_mutex> storeLock(coordinator_->mutex_);
    sqlite3* db = database(coordinator_->db_);
    if (!db) throw NSError("no persistent store");
    std::vector<std::int64_t> newKeys;
    // BEGIN IMMEDIATE takes the write lock at the start. Any failure rolls back and rethrows
    // before any object's flags or IDs change, so the same changes can be saved again.
    execute(db, "BEGIN IMMEDIATE");
    try {
        for (auto& object : inserted_) {
            const auto& entity = *object->entity_;
            std::string sql = "INSERT INTO " + quotedIdentifier(entity.name);
            if (entity.properties.empty()) {
                sql += " DEFAULT VALUES";
            } else {
                std::string columns, marks;
                for (auto& property : entity.properties) {
                    columns += (columns.empty() ? "" : ", ") + quotedIdentifier(property.name);
                    marks += marks.empty() ? "?" : ", ?";
                }
                sql += " (" + columns + ") VALUES (" + marks + ")";
            }
            Statement insert(db, sql);
            for (std::size_t i = 0; i < entity.properties.size(); ++i) {
                insert.bind(int(i + 1), object->valueForKey(entity.properties[i].name));
            }
            insert.step();
            // newKeys[i] pairs with inserted_[i] and is used once the commit succeeds.
            newKeys.push_back(sqlite3_last_insert_rowid(db));
        }
        for (auto& [key, object] : registered_) {
            const auto& entity = *object->entity_;
            // Deletion takes precedence over an update; an entity without properties has nothing
            // to update.
            if (object->deleted_) {
                Statement remove(db, "DELETE FROM " + quotedIdentifier(entity.name) + " WHERE Z_PK = ?");
                remove.bind(1, key.second);
                remove.step();
            } else if (object->updated_ && !entity.properties.empty()) {
                std::string sql = "UPDATE " + quotedIdentifier(entity.name) + " SET ";
                for (std::size_t i = 0; i < entity.properties.size(); ++i) {
                    sql += (i ? ", " : "") + quotedIdentifier(entity.properties[i].name) + " = ?";
                }
                Statement update(db, sql + " WHERE Z_PK = ?");
                for (std::size_t i = 0; i < entity.properties.size(); ++i) {
                    update.bind(int(i + 1), object->valueForKey(entity.properties[i].name));
                }
                update.bind(int(entity.properties.size() + 1), key.second);
                update.step();
            }
        }
        execute(db, "COMMIT");
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    // Runs only after the commit: updated flags are cleared and deleted objects leave the map.
    for (auto it = registered_.begin(); it != registered_.end();) {
        it->second->updated_ = false;
        it = it->second->deleted_ ? registered_.erase(it) : std::next(it);
    }
    for (std::size_t i = 0; i < inserted_.size(); ++i) {
        auto& object = inserted_[i];
        object->inserted_ = false;
        // Each inserted object gets a permanent ID and joins the map; the second inserted Item
        // given key 12 becomes (Item, 12).
        object->objectID_ = {object->entity_->name, coordinator_->storeIdentifier_, newKeys[i], ""};
        registered_[{object->entity_->name, newKeys[i]}] = object;
    }
    inserted_.clear();
}

// The store file is <application support>/<name>.sqlite; it is not opened until
// loadPersistentStores.
NSPersistentContainer::NSPersistentContainer(std::string name, std::shared_ptr<NSManagedObjectModel> model)
    : storeURL(FileManager::defaultManager().applicationSupportDirectory().appendingPathComponent(name + ".sqlite")),
      name_(std::move(name)),
      coordinator_(std::make_shared<NSPersistentStoreCoordinator>(std::move(model))),
      viewContext_(std::make_unique<NSManagedObjectContext>(coordinator_)) {}

void NSPersistentContainer::loadPersistentStores(
    const std::function<void(const std::optional<NSError>& error)>& completion) {
    // The completion runs synchronously, with the NSError from opening or with nullopt on success;
    // other exceptions pass to the caller.
    try {
        coordinator_->addPersistentStore(storeURL);
    } catch (const NSError& error) {
        if (completion) completion(error);
        return;
    }
    if (completion) completion(std::nullopt);
}
