/*
 * Tests the JavaScript plugin and its utils object: parameters and helpers seen by a script,
 * localization, exception logging, the execution time limit, base64 and markdown, file access
 * limited to a base folder, and HTTP requests with their headers and redirects. JavaScriptTest
 * gives each test a temp root with a base folder, which holds a.txt and sub/inner.txt, and an
 * outside folder, which holds a secret file. It also builds a plugin rooted at base with one
 * localized text, and a LogCapture that sends the file logger into the temp root. Request tests
 * call utils against HTTPTestServer instances on loopback and inspect what reached them. Scripts
 * that may never end run on a worker thread with a deadline.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <mutex>

#include "HTTPTestServer.h"
#include "JavaScriptPlugin.h"
#include "JavaScriptUtils.h"
#include "Logger.h"
#include "RunLoop.h"
#include "TempDir.h"
#include "Versions.h"

namespace fs = std::filesystem;

namespace {

// Log lines written through the logger, with the date cut off.
class LogCapture {
public:
    // The logger is global, so it is switched on here and off in the destructor, tying its
    // settings to the capture's lifetime.
    LogCapture() {
        FileErrorLogger::setLogDirectory(URL::fileURLWithPath(dir.file("logs"), true));
        FileErrorLogger::setIsEnabled(true);
    }
    ~LogCapture() {
        FileErrorLogger::setIsEnabled(false);
        FileErrorLogger::setLogDirectoryValue(std::nullopt);
    }
    // A line without ": " is kept whole instead of cut.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        if (!fs::exists(dir.file("logs"))) return out;
        for (auto& entry : fs::directory_iterator(dir.file("logs"))) {
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) {
                auto cut = line.find(": ");
                out.push_back(cut == std::string::npos ? line : line.substr(cut + 2));
            }
        }
        return out;
    }

private:
    TestRunLoop loop;
    TempDir dir;
};

class JavaScriptTest : public ::testing::Test {
protected:
    // Members are initialized in declaration order, so root, base, outside and logs are ready
    // before plugin is built; the folders under base exist only after SetUp.
    JavaScriptTest() : plugin(URL::fileURLWithPath(base, true), {{"Hello", "Hallo"}}) {}

    // Every call here must produce a value, even for a script that throws; the value is then
    // unwrapped.
    JSValue run(const std::string& script, const std::map<std::string, JSObjectValue>& parameters = {},
                const std::map<std::string, JSObjectValue>& helpers = {}) {
        auto value = plugin.execute(script, parameters, helpers);
        EXPECT_TRUE(value);
        return *value;
    }
    std::string text(const std::string& script) { return run(script).toString().value_or("<none>"); }

    TempDir root;
    std::string base = root.file("base");
    std::string outside = root.file("outside");
    LogCapture logs;
    JavaScriptPlugin plugin;

    void SetUp() override {
        fs::create_directories(base + "/sub");
        fs::create_directories(outside);
        root.write("outside/secret", "top secret");
        root.write("base/sub/inner.txt", "inner");
        root.write("base/a.txt", "alpha");
    }
};

TEST_F(JavaScriptTest, ParametersLocalizedTextsAndResult) {
    EXPECT_EQ(text("name"), "undefined");  // an unknown global is a ReferenceError: undefined comes back
    EXPECT_EQ(run("name + '!'", {{"name", JSONValue("Ada")}}).toString(), "Ada!");
    EXPECT_EQ(run("count * 2", {{"count", JSONValue(21)}}).toNumber(), 42);
    EXPECT_EQ(run("list.length + map.k", {{"list", JSONValue::array({1, 2})}, {"map", JSONValue{{"k", 1}}}}).toNumber(),
              3);
    EXPECT_EQ(text("utils.localize('Hello')"), "Hallo");
    EXPECT_EQ(text("utils.localize('Missing')"), "Missing");
    // With no parameters, utils is the only own key of the global object.
    EXPECT_EQ(text("Object.keys(this).join(',')"), "utils");
}

TEST_F(JavaScriptTest, UtilsReplacesAParameterAndAHelperReplacesUtils) {
    EXPECT_EQ(text("typeof utils.localize"), "function");
    // A parameter named utils does not replace the built-in object, but a helper with that name
    // does.
    EXPECT_EQ(run("typeof utils.localize", {{"utils", JSONValue("mine")}}).toString(), "function");
    EXPECT_EQ(run("utils", {}, {{"utils", JSONValue("helper")}}).toString(), "helper");
    JSExportedFunction twice = [](JSContext& context, const std::vector<JSValue>& arguments) {
        return JSValue::valueWithObject(JSONValue(arguments.at(0).toNumber() * 2), context);
    };
    // A helper wins over a parameter with the same name, so twice is the exported function and
    // gives 4 * 2 = 8.
    EXPECT_EQ(run("twice(a)", {{"a", JSONValue(4)}, {"twice", JSONValue(0)}}, {{"twice", twice}}).toNumber(), 8);
}

TEST_F(JavaScriptTest, AnExceptionIsLoggedAndHandedToTheHandler) {
    std::vector<std::string> seen;
    plugin.exceptionHandler = [&](const JSValue& exception) { seen.push_back(exception.toString().value_or("?")); };
    // A throwing script still gives a value, undefined; the handler gets the exception's text, and
    // the same text is logged.
    JSValue result = run("utils.log('before'); throw new Error('boom');");
    EXPECT_TRUE(result.isUndefined());
    EXPECT_EQ(seen, std::vector<std::string>{"Error: boom"});
    auto lines = logs.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "JavaScriptPlugin.execute:42: Error: boom"), lines.end());

    // Without a handler, and with a thrown value that has no text form.
    plugin.exceptionHandler = nullptr;
    // A null-prototype object has no toString, so the log falls back to a fixed text.
    EXPECT_TRUE(run("throw Object.create(null)").isUndefined());
    lines = logs.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "JavaScriptPlugin.execute:42: <exception without a text form>"),
              lines.end());
}

// Runs `work` on its own thread, so a script that is never stopped fails
// the test instead of holding it for ever. Script values stay on that thread.
void onItsOwnThread(const std::function<void()>& work, const std::string& label) {
    // The promise is fulfilled once work returns. After 60 seconds without that, the worker still
    // uses work and done from this frame, so the function cannot return; _Exit ends the process
    // without running destructors, including the std::thread one that would terminate on a
    // joinable thread.
    std::promise<void> done;
    auto future = done.get_future();
    std::thread worker([&] {
        work();
        done.set_value();
    });
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the script was never stopped: " << label;
        std::fflush(stdout);
        std::_Exit(1);  // the worker cannot be joined
    }
    worker.join();
}

// Plain copies of the result's fields, taken on the worker thread, so no script value crosses
// threads.
struct RunOutcome {
    bool present = false;
    bool undefined = false;
    double number = 0;
};

RunOutcome runOnItsOwnThread(const JavaScriptPlugin& plugin, const std::string& script) {
    RunOutcome outcome;
    onItsOwnThread(
        [&] {
            auto value = plugin.execute(script, {}, {});
            // toNumber is read only when a value exists; otherwise number stays 0.
            outcome = {bool(value), value && value->isUndefined(), value ? value->toNumber() : 0};
        },
        script);
    return outcome;
}

// Each case gets a fresh machine with a 50 ms limit, and the callback, if there is one, decides
// whether to stop. A stopped script gives undefined and leaves an exception on the context, and a
// declined stop lets it finish with "done".
TEST(JSVirtualMachineTest, TheTimeLimitStopsAScriptWhenTheCallbackAgrees) {
    // Runs three seconds of the wall clock, far past the limit even when a
    // busy machine is slow to run the engine's watchdog.
    const std::string script = "var start = Date.now(); while (Date.now() - start < 3000) {} 'done'";
    const struct {
        const char* label;
        std::optional<bool> answer;  // absent: no callback
        bool stopped;
    } cases[] = {{"agrees", true, true}, {"declines", false, false}, {"no callback", std::nullopt, true}};
    for (const auto& c : cases) {
        auto machine = JSVirtualMachine::create();
        ASSERT_TRUE(machine);
        int asked = 0;
        JSShouldTerminateCallback callback;
        // The comma expression counts each question and then returns the fixed answer.
        if (c.answer) callback = [&asked, answer = *c.answer] { return ++asked, answer; };
        machine->setExecutionTimeLimit(0.05, callback);
        auto context = JSContext::initWithVirtualMachine(machine);
        ASSERT_TRUE(context);
        JSValue value = context->evaluateScript(script);
        EXPECT_EQ(value.toString(), c.stopped ? "undefined" : "done") << c.label;
        EXPECT_EQ(context->exception().has_value(), c.stopped) << c.label;
        // asked is non-zero exactly when a callback was set, so the case without one shows a stop
        // that needs no question.
        EXPECT_EQ(asked > 0, c.answer.has_value()) << c.label;
    }
    // Without the limit, a script runs as long as it takes.
    auto machine = JSVirtualMachine::create();
    // Setting the limit and then clearing it must let a half-second loop finish.
    machine->setExecutionTimeLimit(0.05, nullptr);
    machine->clearExecutionTimeLimit();
    auto context = JSContext::initWithVirtualMachine(machine);
    EXPECT_EQ(context->evaluateScript("var start = Date.now(); while (Date.now() - start < 500) {} 'done'").toString(),
              "done");
}

// The limit is lowered to 0.2 s; both scripts spin for ever, and the second even catches anything
// thrown inside its inner loop.
TEST_F(JavaScriptTest, AScriptThatNeverEndsIsStoppedAtTheTimeLimit) {
    EXPECT_EQ(JavaScriptPlugin::defaultExecutionTimeLimit, 10);
    plugin.executionTimeLimit = 0.2;
    int handled = 0;
    plugin.exceptionHandler = [&](const JSValue&) { ++handled; };
    // The engine's stop cannot be caught by the script.
    for (const std::string script : {"while (true) {}", "for (;;) { try { for (;;) {} } catch (e) {} }"}) {
        RunOutcome outcome = runOnItsOwnThread(plugin, script);
        EXPECT_TRUE(outcome.present) << script;
        EXPECT_TRUE(outcome.undefined) << script;
    }
    EXPECT_EQ(handled, 0);  // a stopped run is no script exception
    auto lines = logs.lines();
    // Exactly two lines are expected, one per stopped run, both naming the 0.2 s limit, and
    // nothing else is logged.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.rfind("JavaScriptPlugin.execute:", 0) == 0 &&
                                       l.find("stopped after 0.2 s") != std::string::npos;
                            }),
              2)
        << ::testing::PrintToString(lines);
    EXPECT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);

    // A script that ends in time runs as before, also after a stopped one.
    EXPECT_EQ(runOnItsOwnThread(plugin, "var n = 0; for (var i = 0; i < 1000; i++) n += i; n").number, 499500);
}

// The run happens on a copy that is destroyed before the result is read, so the test shows the
// value stays usable without the copy.
TEST_F(JavaScriptTest, TheResultOutlivesTheRun) {
    std::optional<JSValue> kept;
    {
        JavaScriptPlugin copy = plugin;
        kept = copy.execute("({a: [1, 'x'], b: true})", {}, {});
    }
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->toDictionary(), (JSONValue{{"a", JSONValue::array({1, "x"})}, {"b", true}}));
}

TEST_F(JavaScriptTest, LogWritesListsMapsAndTexts) {
    // Arrays print in brackets with quoted texts, objects as key: value pairs in brackets with [:]
    // when empty, and other values as plain text; each kind is logged from its own call site.
    run("utils.log([1, 'a', [2]]); utils.log({k: 'v', n: 1.5}); utils.log(7); utils.log({}); utils.log(undefined)");
    auto lines = logs.lines();
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "JavaScriptUtils.log:103: [1, \"a\", [2]]",
                         "JavaScriptUtils.log:105: [\"k\": \"v\", \"n\": 1.5]",
                         "JavaScriptUtils.log:107: 7",
                         "JavaScriptUtils.log:105: [:]",
                         "JavaScriptUtils.log:107: undefined",
                     }));
}

TEST_F(JavaScriptTest, Base64AndMarkdown) {
    // Encoding works on the UTF-8 bytes of the text.
    EXPECT_EQ(text("utils.base64Encode('hëllo')"), "aMOrbGxv");
    EXPECT_EQ(text("utils.base64Decode(utils.base64Encode('round trip ✓'))"), "round trip ✓");
    // A line break inside the input, bytes that are not UTF-8 and a length that is not a multiple
    // of four each decode to an empty text.
    EXPECT_EQ(text("utils.base64Decode('aMOr\\nbGxv')"), "");
    EXPECT_EQ(text("utils.base64Decode('/w==')"), "");  // not UTF-8
    EXPECT_EQ(text("utils.base64Decode('abc')"), "");
    // The task-list box is dropped and the item is rendered as a plain list item.
    EXPECT_EQ(text("utils.markdownToHTML('# T\\n\\n- [x] a')"), "<h1>T</h1><ul><li><p>a</p></li></ul>");
}

// All paths here are relative to the base folder.
TEST_F(JavaScriptTest, FilesInsideTheBaseFolder) {
    EXPECT_EQ(text("utils.fileExists('a.txt')"), "true");
    EXPECT_EQ(text("utils.fileExists('sub/inner.txt')"), "true");
    EXPECT_EQ(text("utils.fileExists('nothing')"), "false");
    EXPECT_EQ(text("utils.contentsOfFile('sub/inner.txt')"), "inner");
    // A missing file reads as undefined, not as an empty text.
    EXPECT_TRUE(run("utils.contentsOfFile('nothing')").isUndefined());

    run("utils.writeToFile('new.txt', 'fresh ✓'); utils.writeToFile('sub/new.txt', 'deeper')");
    EXPECT_EQ(text("utils.contentsOfFile('new.txt')"), "fresh ✓");
    EXPECT_EQ(TempDir::read(base + "/sub/new.txt"), "deeper");
    run("utils.writeToFile('a.txt', 'replaced')");
    EXPECT_EQ(TempDir::read(base + "/a.txt"), "replaced");
    // Writing does not create missing parent folders.
    run("utils.writeToFile('missing/x.txt', 'no folder is made')");
    EXPECT_FALSE(fs::exists(base + "/missing"));

    // A file whose bytes are not UTF-8 also reads as undefined.
    root.write("base/bad.bin", std::string("\xff\xfe", 2));
    EXPECT_TRUE(run("utils.contentsOfFile('bad.bin')").isUndefined());

    // removeFile deletes a folder along with its contents.
    run("utils.removeFile('sub')");
    EXPECT_FALSE(fs::exists(base + "/sub"));
    run("utils.removeFile('a.txt')");
    EXPECT_FALSE(fs::exists(base + "/a.txt"));
}

// Links leading outside, a dangling link, ".." segments and absolute paths are refused by every
// file function; "x..y" is refused too although it stays inside, so the check also looks at the
// text of the path.
TEST_F(JavaScriptTest, PathsThatLeaveTheBaseFolderAreRefused) {
    fs::create_symlink(outside, base + "/out");
    fs::create_symlink(outside + "/secret", base + "/secretlink");
    fs::create_symlink(outside + "/created", base + "/dangling");
    fs::create_symlink(base, base + "/self");
    root.write("base/x..y", "dots");
    root.write("base/b", "b");
    // Here utils is called directly, without a script, rooted at base.
    JavaScriptUtils utils("Jorn", URL::fileURLWithPath(base, true), {});

    const std::string refused[] = {"a/../b", "../outside/secret", "x..y", "..", "sub/..",
                                   base + "/a.txt", "/etc/passwd", "out/secret", "secretlink", "dangling"};
    for (const auto& path : refused) {
        EXPECT_FALSE(utils.fileExists(path)) << path;
        EXPECT_FALSE(utils.contentsOfFile(path)) << path;
        utils.writeToFile(path, "overwritten");
        utils.removeFile(path);
    }
    // After every refused call, the files inside and outside base still hold their first contents.
    EXPECT_EQ(TempDir::read(outside + "/secret"), "top secret");
    // Writing through the dangling link did not create its target.
    EXPECT_FALSE(fs::exists(outside + "/created"));
    EXPECT_EQ(TempDir::read(base + "/x..y"), "dots");
    EXPECT_EQ(TempDir::read(base + "/b"), "b");
    EXPECT_EQ(TempDir::read(base + "/a.txt"), "alpha");
    EXPECT_TRUE(fs::is_symlink(base + "/out"));

    // The base folder itself is never removed, by any name.
    for (const std::string path : {"", ".", "./", "self", "sub/../", "/"}) utils.removeFile(path);
    EXPECT_TRUE(fs::exists(base + "/a.txt"));
    EXPECT_TRUE(utils.fileExists(""));  // the folder itself exists

    // Links that stay inside work.
    fs::create_symlink(base + "/sub", base + "/sublink");
    // A link that resolves inside base is followed for reading and for writing.
    EXPECT_EQ(utils.contentsOfFile("sublink/inner.txt"), "inner");
    utils.writeToFile("sublink/via.txt", "via link");
    EXPECT_EQ(TempDir::read(base + "/sub/via.txt"), "via link");
}

class RequestTest : public JavaScriptTest {
protected:
    // Targets are matched exactly, query included; any other target gets 200 with a UTF-8 body.
    HTTPTestServer server{[](const HTTPTestServer::Request& request) {
        HTTPTestServer::Response response;
        if (request.target == "/missing") {
            response.status = 404;
            response.body = "not here";
        } else if (request.target == "/to-file") {
            response.status = 302;
            response.headers = {{"Location", "file:///etc/passwd"}};
        } else if (request.target == "/to-ok") {
            response.status = 302;
            response.headers = {{"Location", "/ok"}};
        } else if (request.target == "/binary") {
            response.body = std::string("\xff\xfe", 2);
        } else {
            response.body = "answer ✓";
        }
        return response;
    }};
    JavaScriptUtils utils{"Jorn", URL::fileURLWithPath(base, true), {}};
};

// The method is matched without regard to case for the GET path; the parameters replace the URL's
// own query, percent-encoded so that space, & and = become %20, %26 and %3D.
TEST_F(RequestTest, GetSendsParametersAsQueryWithoutBody) {
    for (const std::string method : {"GET", "get", "Get"}) {
        JSONValue result = utils.request(server.url("/q?old=1"), method, std::nullopt, JSONValue{{"q", 1}, {"s", "a b&c=d"}});
        EXPECT_EQ(result, (JSONValue{{"statusCode", 200}, {"result", "answer ✓"}})) << method;
    }
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (auto& request : requests) {
        EXPECT_EQ(request.target, "/q?q=1&s=a%20b%26c%3Dd");
        EXPECT_EQ(request.body, "");
        EXPECT_EQ(request.header("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(request.header("Accept"), "application/json");
        // The User-Agent is built from the app name, the app version and the plugin version.
        EXPECT_EQ(request.header("User-Agent"), "Jorn/" + appVersionString() + " JSPlugin/1.1");
    }
    EXPECT_EQ(requests[1].method, "get");  // the method goes out as given
    // Without parameters the query of the text is dropped as well.
    utils.request(server.url("/q?old=1"), "GET", std::nullopt, std::nullopt);
    // Only the path is left once the old query is dropped.
    EXPECT_EQ(server.requests().back().target, "/q");
}

// POST sends the parameters as a JSON body and keeps the URL's query; PUT keeps the query but
// sends no body.
TEST_F(RequestTest, PostSendsJSONBodyAndKeepsTheQueryOtherMethodsSendNothing) {
    utils.request(server.url("/p?keep=1"), "post", std::nullopt, JSONValue{{"a", 1}, {"b", "x"}});
    utils.request(server.url("/u?keep=1"), "PUT", std::nullopt, JSONValue{{"a", 1}});
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "post");
    EXPECT_EQ(requests[0].target, "/p?keep=1");
    EXPECT_EQ(JSONValue::parse(requests[0].body), (JSONValue{{"a", 1}, {"b", "x"}}));
    EXPECT_EQ(requests[1].method, "PUT");
    EXPECT_EQ(requests[1].target, "/u?keep=1");
    EXPECT_EQ(requests[1].body, "");
}

// Script headers replace defaults with the same name, except the User-Agent, which is always the
// built one.
TEST_F(RequestTest, HeadersReplaceDefaultsButNotTheUserAgent) {
    utils.request(server.url("/h"), "GET",
                  std::map<std::string, std::string>{{"Accept", "text/plain"}, {"User-Agent", "mine"}, {"X-Token", "t"}},
                  std::nullopt);
    auto request = server.requests().at(0);
    EXPECT_EQ(request.header("Accept"), "text/plain");
    EXPECT_EQ(request.header("X-Token"), "t");
    EXPECT_EQ(request.header("User-Agent"), "Jorn/" + appVersionString() + " JSPlugin/1.1");
}

// Each map has a CR or LF in a name or a value, a colon in a name, or an empty name; each call
// gives an empty object, and so does a method with a line break.
TEST_F(RequestTest, HeadersWithLineBreaksAreRefused) {
    const std::map<std::string, std::string> bad[] = {
        {{"X-A", "v\r\nX-Injected: 1"}}, {{"X-A", "v\nB"}}, {{"X-A\r\nX-B", "v"}}, {{"X-A: b", "v"}}, {{"", "v"}}};
    for (const auto& headers : bad) EXPECT_EQ(utils.request(server.url("/x"), "GET", headers, std::nullopt), JSONValue::object());
    EXPECT_EQ(utils.request(server.url("/x"), "GET\r\nX: y", std::nullopt, std::nullopt), JSONValue::object());
    // The refused calls never reach the server.
    EXPECT_TRUE(server.requests().empty());
}

// A non-2xx status is still a result, a body that is not UTF-8 comes back as empty text, and a
// redirect on the same server is followed.
TEST_F(RequestTest, StatusesFailuresAndRedirects) {
    EXPECT_EQ(utils.request(server.url("/missing"), "GET", std::nullopt, std::nullopt),
              (JSONValue{{"statusCode", 404}, {"result", "not here"}}));
    EXPECT_EQ(utils.request(server.url("/binary"), "GET", std::nullopt, std::nullopt),
              (JSONValue{{"statusCode", 200}, {"result", ""}}));
    EXPECT_EQ(utils.request(server.url("/to-ok"), "GET", std::nullopt, std::nullopt),
              (JSONValue{{"statusCode", 200}, {"result", "answer ✓"}}));
    // A failed transfer gives status 0 and an empty result, while a URL that cannot be parsed
    // gives an empty object.
    const JSONValue failed{{"statusCode", 0}, {"result", ""}};
    // A redirect may lead only to http or https.
    EXPECT_EQ(utils.request(server.url("/to-file"), "GET", std::nullopt, std::nullopt), failed);
    EXPECT_EQ(utils.request("file:///etc/passwd", "GET", std::nullopt, std::nullopt), failed);
    EXPECT_EQ(utils.request("localhost:" + std::to_string(server.port()) + "/ok", "GET", std::nullopt, std::nullopt),
              failed);
    // A port that refuses connections ends as a failed transfer.
    EXPECT_EQ(utils.request("http://127.0.0.1:" + std::to_string(closedPort()) + "/", "GET", std::nullopt, std::nullopt),
              failed);
    EXPECT_EQ(utils.request("ht tp://bad url", "GET", std::nullopt, std::nullopt), JSONValue::object());
    EXPECT_EQ(utils.request("", "GET", std::nullopt, std::nullopt), JSONValue::object());
    auto lines = logs.lines();
    // At least one failure is logged from request.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("JavaScriptUtils.request:175: ", 0) == 0; }));
}

// Two servers, so a redirect can lead to another port; "/r" (with any
// query) answers with the redirect the test sets, every other target with 200.
class RedirectTest : public JavaScriptTest {
protected:
    // Both servers call this from their own threads while the test changes redirect, so both sides
    // take the mutex.
    HTTPTestServer::Response answer(const HTTPTestServer::Request& request) {
        std::lock_guard<std::mutex> lock(mutex);
        // The query is cut off before comparing, so "/r?x=1" is redirected as well.
        if (request.target.substr(0, request.target.find('?')) != "/r") return {200, "landed", {}};
        return redirect;
    }
    void redirectTo(int status, const std::string& location) {
        std::lock_guard<std::mutex> lock(mutex);
        redirect = {status, "moved", {{"Location", location}}};
    }
    // The request that reached `target`, on either server.
    std::optional<HTTPTestServer::Request> received(const std::string& target) const {
        // Searches the origin server first, then the other one, and returns the first request with
        // that exact target.
        for (auto* s : {&origin, &other}) {
            for (auto& request : s->requests()) {
                if (request.target == target) return request;
            }
        }
        return std::nullopt;
    }

    // Declared before the servers, so mutex and redirect exist before either server thread can
    // call answer, and they are destroyed only after the servers have joined.
    std::mutex mutex;
    HTTPTestServer::Response redirect;
    HTTPTestServer origin{[this](const HTTPTestServer::Request& r) { return answer(r); }};
    HTTPTestServer other{[this](const HTTPTestServer::Request& r) { return answer(r); }};
    JavaScriptUtils utils{"Jorn", URL::fileURLWithPath(base, true), {}};
};

// A relative location or the same host and port keeps the script's credentials and Accept;
// localhost or another port counts as a new origin, which drops them and falls back to the default
// Accept, while the User-Agent is kept everywhere.
TEST_F(RedirectTest, TheScriptsHeadersStayWithTheOriginalOrigin) {
    const std::string originPort = std::to_string(origin.port());
    const struct {
        std::string location;
        bool sameOrigin;
    } cases[] = {
        {"/landing0", true},
        {"http://127.0.0.1:" + originPort + "/landing1", true},
        {"http://localhost:" + originPort + "/landing2", false},  // another host
        {other.url("/landing3"), false},                           // another port
    };
    const std::map<std::string, std::string> headers{
        {"X-Api-Key", "key"}, {"Authorization", "Bearer t"}, {"Cookie", "c=1"}, {"Accept", "text/plain"}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        redirectTo(302, c.location);
        EXPECT_EQ(utils.request(origin.url("/r"), "GET", headers, std::nullopt),
                  (JSONValue{{"statusCode", 200}, {"result", "landed"}}))
            << c.location;
        // Case i lands on "/landing" followed by i, so each request is found on whichever server
        // took it.
        auto landed = received("/landing" + std::to_string(i));
        ASSERT_TRUE(landed) << c.location;
        for (const char* name : {"X-Api-Key", "Authorization", "Cookie"}) {
            EXPECT_EQ(landed->header(name), c.sameOrigin ? headers.at(name) : "") << c.location << " " << name;
        }
        EXPECT_EQ(landed->header("Accept"), c.sameOrigin ? "text/plain" : "application/json") << c.location;
        EXPECT_EQ(landed->header("User-Agent"), "Jorn/" + appVersionString() + " JSPlugin/1.1") << c.location;
    }
    // The request to the original origin carried them all.
    for (auto& request : origin.requests()) {
        if (request.target == "/r") {
            EXPECT_EQ(request.header("X-Api-Key"), "key");
        }
    }
}

// 303 turns every method except HEAD into GET; 301 and 302 turn POST into GET but keep PUT; 307
// and 308 keep the method, and the body only for POST, since PUT sends none in the first place.
TEST_F(RedirectTest, SeeOtherContinuesAsGetWithoutBody) {
    const struct {
        std::string method;
        int status;
        std::string methodAfter;
        bool bodyKept;
    } cases[] = {
        {"POST", 303, "GET", false}, {"post", 303, "GET", false}, {"PUT", 303, "GET", false},
        {"DELETE", 303, "GET", false}, {"GET", 303, "GET", false}, {"HEAD", 303, "HEAD", false},
        {"POST", 307, "POST", true}, {"POST", 308, "POST", true}, {"PUT", 307, "PUT", false},
        {"POST", 301, "GET", false}, {"POST", 302, "GET", false}, {"PUT", 302, "PUT", false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const std::string target = "/after" + std::to_string(i);
        redirectTo(c.status, other.url(target));
        auto result = utils.request(origin.url("/r"), c.method, std::nullopt, JSONValue{{"a", 1}});
        const std::string label = c.method + " " + std::to_string(c.status);
        EXPECT_EQ(result["statusCode"], 200) << label;
        auto landed = received(target);
        ASSERT_TRUE(landed) << label;
        EXPECT_EQ(landed->method, c.methodAfter) << label;
        if (c.bodyKept) {
            EXPECT_EQ(landed->body, "{\"a\":1}") << label;
            EXPECT_EQ(landed->header("Content-Type"), "application/json; charset=utf-8") << label;
        } else if (c.methodAfter != c.method) {
            EXPECT_EQ(landed->body, "") << label;
            EXPECT_EQ(landed->header("Content-Type"), "") << label;
            EXPECT_EQ(landed->header("Content-Length"), "") << label;
        }
    }
}

// A redirect to itself is followed until the limit, and then the transfer fails with status 0.
TEST_F(RedirectTest, ARedirectLoopEndsAsAFailedTransfer) {
    redirectTo(302, "/r");
    EXPECT_EQ(utils.request(origin.url("/r"), "GET", std::nullopt, std::nullopt),
              (JSONValue{{"statusCode", 0}, {"result", ""}}));
    EXPECT_EQ(origin.requests().size(), 17u);  // the first request and 16 redirects
}

// From a script, header values that are not texts are left out, and on POST the parameters go out
// as compact JSON.
TEST_F(RequestTest, FromAScript) {
    JSValue result = run("var r = utils.request(url, 'POST', {'X-Token': 't', 'X-Number': 5}, {n: [1, 2]});"
                         "r.statusCode + ':' + r.result",
                         {{"url", JSONValue(server.url("/s"))}});
    EXPECT_EQ(result.toString(), "200:answer ✓");
    auto request = server.requests().at(0);
    EXPECT_EQ(request.header("X-Token"), "t");
    EXPECT_EQ(request.header("X-Number"), "");  // header values are texts; others are not sent
    EXPECT_EQ(request.body, "{\"n\":[1,2]}");
    // An unparsable URL gives an empty object, which the script turns into "{}".
    EXPECT_EQ(text("JSON.stringify(utils.request('not a url', 'GET'))"), "{}");
}

}  // namespace
