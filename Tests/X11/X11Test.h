#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "RequiredTool.h"
#include "RunLoop.h"
#include "X11Connection.h"
#include "XvfbServer.h"

// Tests against the program's own X server: the backend under test on its
// connection, the test's other roles on a client of their own.
class X11Test : public ::testing::Test {
protected:
    void SetUp() override {
        CADENSOR_REQUIRE_TOOL(XvfbServer::available(), "Xvfb or xrandr");
        server = XvfbServer::shared();
        ASSERT_NE(server, nullptr) << "Xvfb did not start";
        client = std::make_unique<TestClient>(server->display());
        ASSERT_TRUE(client->connected());
        std::string error;
        connection = X11Connection::connect(server->display(), &error);
        ASSERT_TRUE(connection) << error;
    }

    // First, so it goes last: the connection reads on it.
    TestRunLoop loop;
    XvfbServer* server = nullptr;
    std::unique_ptr<TestClient> client;
    std::shared_ptr<X11Connection> connection;
};
