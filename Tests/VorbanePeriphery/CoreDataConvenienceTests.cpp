/*
 * Runs the context helpers against a container whose store is a file in a fresh temp directory,
 * built from a model with an Item, a Setting and a misnamed entity. SetUp points the file error
 * logger at a folder next to the store and opens the container, and TearDown turns the logger off
 * again. Duplicate cleanup and store failures are checked through the logged lines, read back with
 * everything up to the first ": " cut off. Orphan has no entity, and Impostor's entity makes
 * Items, so both are used to check the neutral results for entities that do not map to their
 * class.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "Logger.h"
#include "NSManagedObjectContext+Convenience.h"
#include "RunLoop.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

class Item : public NSManagedObject {
public:
    // Gives the text stored under "uniqueID", or nullopt when the value holds any other
    // alternative, such as the monostate of an attribute that was never set.
    std::optional<std::string> uniqueID() const {
        auto value = valueForKey("uniqueID");
        if (auto* text = std::get_if<std::string>(&value)) return *text;
        return std::nullopt;
    }
};
class Setting : public NSManagedObject {};
class Orphan : public NSManagedObject {};  // no entity in the model
class Impostor : public NSManagedObject {};

// Builds new entity descriptions on every call, so the main container and the broken one each get
// their own model.
std::shared_ptr<NSManagedObjectModel> makeModel() {
    auto item = NSEntityDescription::entityForClass<Item>(
        {{"uniqueID", NSAttributeType::string}, {"rank", NSAttributeType::integer64}});
    auto setting = NSEntityDescription::entityForClass<Setting>({{"uniqueID", NSAttributeType::string}});
    // Registered under Impostor's name, but makes Items.
    auto impostor = NSEntityDescription::entityForClass<Item>({{"uniqueID", NSAttributeType::string}});
    // The name is overwritten after creation, so a lookup by Impostor's name finds a description
    // whose class is still Item.
    impostor->name = NSStringFromClass<Impostor>();
    return std::make_shared<NSManagedObjectModel>(std::vector{item, setting, impostor});
}

class CoreDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Logging is switched on before open(), so errors from loading the store are captured too.
        FileErrorLogger::setLogDirectory(URL::fileURLWithPath(dir.file("logs"), true));
        FileErrorLogger::setIsEnabled(true);
        container = open();
    }
    void TearDown() override {
        // The logger's settings are global, so they are reset here to keep this test's log folder
        // out of the next test.
        FileErrorLogger::setIsEnabled(false);
        FileErrorLogger::setLogDirectoryValue(std::nullopt);
    }
    // Opens a new container on the same store file, so a second call acts like a relaunch against
    // the saved data; a load error fails the test, but the container is still returned.
    std::unique_ptr<NSPersistentContainer> open() {
        auto c = std::make_unique<NSPersistentContainer>("Store", makeModel());
        c->storeURL = URL::fileURLWithPath(dir.file("store.sqlite"));
        std::optional<NSError> error;
        c->loadPersistentStores([&](const std::optional<NSError>& e) { error = e; });
        EXPECT_FALSE(error) << error->what();
        return c;
    }
    NSManagedObjectContext& context() { return container->viewContext(); }
    // Inserts an unsaved Item into the view context; the caller decides when to save.
    std::shared_ptr<Item> item(const std::string& id, std::int64_t rank = 0) {
        auto object = insert<Item>(context());
        object->setValue(id, "uniqueID");
        object->setValue(rank, "rank");
        return object;
    }
    // Collects every line of every file in the log folder, keeping what follows the first ": "; a
    // missing folder means nothing was logged.
    std::vector<std::string> logLines() {
        std::vector<std::string> out;
        if (!fs::exists(dir.file("logs"))) return out;
        for (auto& entry : fs::directory_iterator(dir.file("logs"))) {
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(": ") + 2));
        }
        return out;
    }

    // Members are destroyed in reverse order, so the container is released before the temp
    // directory holding its store goes away.
    TestRunLoop loop;
    TempDir dir;
    std::unique_ptr<NSPersistentContainer> container;
};

// Before any save the new object exists only in the context, yet the second lookup returns the
// same pointer instead of inserting again, and it is still the same pointer after saving.
TEST_F(CoreDataTest, SingletonIsMadeOnceAndFoundAgainBeforeSaving) {
    auto made = fetchSingleton<Item>(context(), std::string("a"));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->uniqueID(), "a");
    EXPECT_TRUE(made->isInserted());
    EXPECT_EQ(fetchSingleton<Item>(context(), std::string("a")), made);
    EXPECT_EQ(count<Item>(context(), std::nullopt), 1u);
    context().save();
    EXPECT_EQ(fetchSingleton<Item>(context(), std::string("a")), made);
    EXPECT_TRUE(logLines().empty());
}

// Ten Items share "dup", with ranks 0 to 9 at primary keys 1 to 10, and one more is "other".
TEST_F(CoreDataTest, DuplicatesAreReducedToTheObjectWhoseURISortsHighest) {
    for (int i = 0; i < 10; ++i) item("dup", i);
    item("other");
    context().save();
    // Rows 1 to 10; as text "p9" sorts above "p10".
    auto kept = fetchSingleton<Item>(context(), std::string("dup"));
    ASSERT_TRUE(kept);
    // Key k holds rank k−1, because the inserts ran from rank 0 at key 1, so the kept key 9
    // carries rank 8.
    EXPECT_EQ(kept->objectID().primaryKey, 9);
    EXPECT_EQ(std::get<std::int64_t>(kept->valueForKey("rank")), 8);
    EXPECT_EQ(count<Item>(context(), managed_object_detail::identifierPredicate("dup")), 1u);
    context().save();
    // Saving through a second container and then switching to it shows that the deletions reached
    // the store: only "dup" and "other" remain, 2 in all.
    auto reopened = open();
    context().save();
    container = std::move(reopened);
    EXPECT_EQ(count<Item>(context(), std::nullopt), 2u);
    // Exactly one line, so the nine removed objects are reported once per fetchSingleton call.
    EXPECT_EQ(logLines(), std::vector<std::string>{
                              "NSManagedObjectContext+Convenience.fetchSingleton:137: found duplicates for: Item, "
                              "Optional(\"dup\") deleting"});
}

// With nullopt as the identifier the whole entity is one singleton: the first call creates an
// object with no uniqueID, and after two raw inserts the next call deletes down to one object and
// logs "nil".
TEST_F(CoreDataTest, WithoutIdentifierTheEntityKeepsOneObject) {
    auto first = fetchSingleton<Setting>(context(), std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(first->valueForKey("uniqueID")));
    insert<Setting>(context());
    insert<Setting>(context());
    EXPECT_EQ(count<Setting>(context(), std::nullopt), 3u);
    auto kept = fetchSingleton<Setting>(context(), std::nullopt);
    ASSERT_TRUE(kept);
    EXPECT_EQ(count<Setting>(context(), std::nullopt), 1u);
    EXPECT_EQ(logLines().size(), 1u);
    EXPECT_NE(logLines()[0].find("found duplicates for: Setting, nil deleting"), std::string::npos);
}

// Three saved Items and one unsaved Item, so every lookup below must also see pending inserts.
TEST_F(CoreDataTest, FetchesByIdentifierPredicateSortAndLimit) {
    item("c", 3);
    item("a", 1);
    item("b", 2);
    context().save();
    item("d", 0);  // unsaved, still found

    EXPECT_EQ(fetch<Item>(context(), std::string("b"))->uniqueID(), "b");
    EXPECT_FALSE(fetch<Item>(context(), std::string("zzz")));
    EXPECT_FALSE(first<Item>(context(), managed_object_detail::identifierPredicate("zzz")));
    // A list lookup returns only the matches: "a" and "d" exist, "x" does not.
    EXPECT_EQ(fetch<Item>(context(), std::vector<std::string>{"a", "d", "x"}).size(), 2u);

    // Rank descending with a limit of 3 gives c(3), b(2), a(1) and leaves out d(0).
    auto sorted = fetch<Item>(context(), std::nullopt, std::vector<NSSortDescriptor>{{"rank", false}}, 3);
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted[0]->uniqueID(), "c");
    EXPECT_EQ(sorted[2]->uniqueID(), "a");

    // The untyped overloads take an entity name and return base objects; the cast shows the object
    // is still an Item.
    auto untyped = fetch(context(), entityName<Item>(), std::string("a"));
    ASSERT_TRUE(untyped);
    EXPECT_TRUE(std::dynamic_pointer_cast<Item>(untyped));
    // Without a limit all four are returned; a limit of 2 cuts the result to two.
    EXPECT_EQ(fetch(context(), entityName<Item>(), std::nullopt, std::nullopt).size(), 4u);
    EXPECT_EQ(fetch(context(), entityName<Item>(), std::nullopt, 2).size(), 2u);

    // A deletion is seen by fetch and count in the same context without a save.
    deleteObject(context(), untyped);
    EXPECT_FALSE(fetch<Item>(context(), std::string("a")));
    EXPECT_EQ(count<Item>(context(), std::nullopt), 3u);
}

// Every helper gives an empty, false or zero result for an entity with no class in the model.
TEST_F(CoreDataTest, UnknownEntitiesGiveNeutralResults) {
    EXPECT_EQ(count<Orphan>(context(), std::nullopt), 0u);
    EXPECT_FALSE(insert<Orphan>(context()));
    EXPECT_FALSE(fetchSingleton<Orphan>(context(), std::string("x")));
    EXPECT_TRUE(fetch<Orphan>(context(), std::nullopt, std::nullopt, std::nullopt).empty());
    EXPECT_FALSE(first<Orphan>(context(), std::nullopt));
    EXPECT_FALSE(fetch(context(), "Nothing", std::string("x")));
    EXPECT_TRUE(fetch(context(), "Nothing", std::nullopt, std::nullopt).empty());
    // An entity whose objects are of another class is refused as well.
    EXPECT_FALSE(insert<Impostor>(context()));
    EXPECT_FALSE(fetchSingleton<Impostor>(context(), std::string("x")));
    // The context has no changes, so the refused insert and fetchSingleton left nothing behind.
    EXPECT_FALSE(context().hasChanges());
}

// The identifier holds quotes, a semicolon and statement text; after saving and reopening, a fetch
// by it, alone or in a list, must find exactly the stored row.
TEST_F(CoreDataTest, IdentifiersAreDataNeverStatementText) {
    const std::string tricky = "a'); DROP TABLE \"(anonymous namespace)::Item\"; --";
    item(tricky);
    context().save();
    auto reopened = open();
    container = std::move(reopened);
    auto found = fetch<Item>(context(), tricky);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->uniqueID(), tricky);
    // The second entry in the list matches no object, so the result size stays 1.
    EXPECT_EQ(fetch<Item>(context(), std::vector<std::string>{tricky, "' OR 1=1 --"}).size(), 1u);
}

// The fetch runs on a separate thread against the view context; join orders the worker's write to
// seen before the check.
TEST_F(CoreDataTest, FetchesFromAnotherThread) {
    item("a");
    context().save();
    std::size_t seen = 0;
    std::thread worker([&] { seen = fetch<Item>(context(), std::nullopt, std::nullopt, std::nullopt).size(); });
    worker.join();
    EXPECT_EQ(seen, 1u);
}

// A store pointed at a directory fails to load; the helpers must then give empty and zero results
// and log a line containing "fetchError: ".
TEST_F(CoreDataTest, AFailingStoreGivesEmptyResults) {
    NSPersistentContainer broken("Broken", makeModel());
    broken.storeURL = URL::fileURLWithPath(dir.path());  // a folder is no database
    std::optional<NSError> error;
    broken.loadPersistentStores([&](const std::optional<NSError>& e) { error = e; });
    EXPECT_TRUE(error);
    EXPECT_TRUE(fetch<Item>(broken.viewContext(), std::nullopt, std::nullopt, std::nullopt).empty());
    EXPECT_EQ(count<Item>(broken.viewContext(), std::nullopt), 0u);
    auto lines = logLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("fetchError: ") != std::string::npos; }));
}

}  // namespace
