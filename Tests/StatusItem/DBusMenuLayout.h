/*
 * Parses a dbusmenu GetLayout reply into a tree of Node values and reads it back for assertions.
 * readNode consumes one (ia{sv}av) structure from the reply's current position and recurses into
 * each child variant. Node's accessors then read typed properties and find children by label, and
 * labels flattens one level into texts, with separators shown as "---".
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBus.h"

// One entry of a dbusmenu layout as a tray reads it.
struct Node {
    std::int32_t id = -1;
    dbus::PropertyMap properties;
    std::vector<Node> children;

    std::string text(const std::string& name) const {
        auto it = properties.find(name);
        return it == properties.end() ? "<none>" : std::get<std::string>(it->second);
    }
    std::int64_t number(const std::string& name) const { return std::get<std::int64_t>(properties.at(name)); }
    bool flag(const std::string& name) const { return std::get<bool>(properties.at(name)); }
    // With no match, it records a non-fatal failure and returns one shared empty Node (id -1, no
    // children), so the calling test carries on.
    const Node& child(const std::string& label) const {
        for (const auto& c : children) {
            if (c.properties.count("label") && c.text("label") == label) return c;
        }
        static Node none;
        ADD_FAILURE() << "no entry " << label;
        return none;
    }
};

inline bool readNode(dbus::Message& reply, Node& node) {
    sd_bus_message* m = reply.get();
    if (sd_bus_message_enter_container(m, 'r', "ia{sv}av") <= 0) return false;
    if (sd_bus_message_read(m, "i", &node.id) < 0 || !reply.read(node.properties)) return false;
    if (sd_bus_message_enter_container(m, 'a', "v") <= 0) return false;
    // Each child sits in its own variant. The loop stops when the array has no more, and every
    // child's variant is left before the next one is entered.
    while (sd_bus_message_enter_container(m, 'v', "(ia{sv}av)") > 0) {
        Node child;
        if (!readNode(reply, child)) return false;
        node.children.push_back(std::move(child));
        if (sd_bus_message_exit_container(m) < 0) return false;
    }
    // Leaves the children array, then the node's structure.
    return sd_bus_message_exit_container(m) >= 0 && sd_bus_message_exit_container(m) >= 0;
}

inline std::vector<std::string> labels(const Node& node) {
    std::vector<std::string> result;
    for (const auto& child : node.children) {
        result.push_back(child.text("type") == "separator" ? "---" : child.text("label"));
    }
    return result;
}
