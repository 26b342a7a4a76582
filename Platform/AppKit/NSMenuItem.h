#pragma once

#include "NSControl.h"
#include "NSEvent.h"
#include "NSImage.h"

#include <any>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>

class NSMenu;
class NSView;

// One entry of a menu: a title with an optional image, state mark and key
// equivalent; a separator; or a view that the open menu shows in its place
// (such an item sends no action itself: its view handles the events).
//
// Target-action as with controls: the action is a function called with the
// item; a target, once set, is held weakly and the action only runs while
// it lives. Items are owned by their menu through std::shared_ptr; an item
// knows its menu by a plain pointer cleared when it leaves it.
class NSMenuItem : public std::enable_shared_from_this<NSMenuItem> {
public:
    using Action = std::function<void(NSMenuItem* sender)>;

    NSMenuItem() = default;
    // The platform's init(title:action:keyEquivalent:).
    explicit NSMenuItem(std::string title, Action action = {}, std::string keyEquivalent = {});
    ~NSMenuItem();
    NSMenuItem(const NSMenuItem&) = delete;
    NSMenuItem& operator=(const NSMenuItem&) = delete;

    static std::shared_ptr<NSMenuItem> separatorItem();
    bool isSeparatorItem() const { return separator_; }

    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    const std::shared_ptr<NSImage>& image() const { return image_; }
    void setImage(std::shared_ptr<NSImage> image);
    // On draws a check mark, mixed a dash.
    NSControl::StateValue state() const { return state_; }
    void setState(NSControl::StateValue state);
    long tag() const { return tag_; }
    void setTag(long tag) { tag_ = tag; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    // The item under the pointer or chosen with the arrow keys while the
    // menu is open.
    bool isHighlighted() const;
    const std::string& keyEquivalent() const { return keyEquivalent_; }
    void setKeyEquivalent(std::string key);
    // Command unless set otherwise.
    NSEvent::ModifierFlags keyEquivalentModifierMask() const { return keyEquivalentModifierMask_; }
    void setKeyEquivalentModifierMask(NSEvent::ModifierFlags mask);
    const std::string& toolTip() const { return toolTip_; }
    void setToolTip(std::string toolTip) { toolTip_ = std::move(toolTip); }
    // 0...15, values outside are clamped.
    int indentationLevel() const { return indentationLevel_; }
    void setIndentationLevel(int level);
    const std::any& representedObject() const { return representedObject_; }
    void setRepresentedObject(std::any object) { representedObject_ = std::move(object); }

    // The view shown instead of title and image; it gets the menu's window
    // while the menu is open.
    const std::shared_ptr<NSView>& view() const { return view_; }
    void setView(std::shared_ptr<NSView> view);

    // The menu holding the item; null when none.
    NSMenu* menu() const { return menu_; }

    // A menu that opens from this item. A menu already attached to another
    // item is not taken (the item keeps what it had); nor is a menu that
    // holds this item, directly or further down.
    const std::shared_ptr<NSMenu>& submenu() const { return submenu_; }
    void setSubmenu(std::shared_ptr<NSMenu> submenu);
    bool hasSubmenu() const { return submenu_ != nullptr; }

    // MARK: Target and action

    std::shared_ptr<void> target() const { return target_.lock(); }
    void setTarget(const std::weak_ptr<void>& target) {
        target_ = target;
        hasTarget_ = true;
    }
    const Action& action() const { return action_; }
    const Selector& actionName() const { return actionName_; }
    void setAction(Action action, Selector name = {}) {
        action_ = std::move(action);
        actionName_ = std::move(name);
    }
    template <class T, class Owner>
    void setAction(const std::shared_ptr<T>& target, void (Owner::*method)(NSMenuItem*)) {
        static_assert(std::is_base_of_v<Owner, T>, "the method must belong to the target's class");
        std::weak_ptr<T> weakTarget = target;
        setTarget(target);
        Selector name = std::string(typeid(Owner).name()) + "#";
        char bytes[sizeof(method)];
        std::memcpy(bytes, &method, sizeof(method));
        for (char byte : bytes) name += std::to_string(static_cast<unsigned char>(byte)) + ".";
        setAction(
            [weakTarget, method](NSMenuItem* sender) {
                if (auto strong = weakTarget.lock()) ((*strong).*method)(sender);
            },
            std::move(name));
    }
    // Runs the action; false when there is none or its target is gone.
    bool sendAction();

private:
    friend class NSMenu;
    void changed();

    std::string title_;
    std::shared_ptr<NSImage> image_;
    NSControl::StateValue state_ = NSControl::StateValue::off;
    long tag_ = 0;
    bool enabled_ = true;
    bool hidden_ = false;
    bool separator_ = false;
    std::string keyEquivalent_;
    NSEvent::ModifierFlags keyEquivalentModifierMask_ = NSEvent::ModifierFlags::command;
    std::string toolTip_;
    int indentationLevel_ = 0;
    std::any representedObject_;
    std::shared_ptr<NSView> view_;
    std::shared_ptr<NSMenu> submenu_;
    NSMenu* menu_ = nullptr;
    std::weak_ptr<void> target_;
    bool hasTarget_ = false;
    Action action_;
    Selector actionName_;
};

using NSMenuItemPtr = std::shared_ptr<NSMenuItem>;
