#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Form.h"
#include "FormViewController.h"
#include "NSSplitView.h"
#include "PreferencesForm.h"
#include "ShortcutConfigureForm.h"
#include "ShortcutData.h"
#include "ShortcutListViewController.h"
#include "ShortcutModel.h"

class World;

// The main window's content: the trigger list as sidebar and a detail pane
// showing the intro text, one trigger's form or the preferences. It turns
// the list's gestures into changes of the pane and of the model, and tells
// its owner whether the preferences are showing.
//
// Made through make() (the list's handlers and the hosted forms' close
// registrations hold it weakly and do nothing once it is gone). The detail
// pane holds one controller at a time; each switch drops the old one with
// its form and any unsaved edits. Main thread only.
class MainScreenViewController : public NSSplitViewController {
public:
    struct Services {
        std::shared_ptr<ShortcutModel> model;
        // The engine's run(shortcut:).
        std::function<void(const ShortcutData&)> run;
        ShortcutConfigureForm::Services formServices;
        // loginItem and updateStatusItem belong to the application; without
        // them the preferences still work, those switches only store.
        PreferencesForm::Services preferencesServices;

        // Everything from World::shared().
        static Services shared();
        // Everything from that world; run does nothing once its engine is gone.
        static Services of(World& world);
    };

    static std::shared_ptr<MainScreenViewController> make(Services services = Services::shared());

    // Told true when the preferences show, false when the trigger screen does.
    std::function<void(bool)> viewSwitchedHandler;

    const std::shared_ptr<NSSplitViewItem>& leftItem() const { return leftItem_; }
    const std::shared_ptr<NSSplitViewItem>& rightItem() const { return rightItem_; }
    const std::shared_ptr<ShortcutListViewController>& shortcutListViewController() const {
        return shortcutListViewController_;
    }
    const Services& services() const { return services_; }

    // True: the preferences form; false: the intro text. Either way the
    // list's selection goes, then viewSwitchedHandler hears the choice.
    virtual void showPreferences(bool show);
    // Makes the controller the detail pane in place of the current one.
    virtual void setDetailViewController(std::shared_ptr<NSViewController> controller);
    // Points the list's handlers at the ones below.
    virtual void connectListHandlers();

    void viewDidLoad() override;
    // Esc anywhere in the window (the list too) closes an open trigger form
    // as the form's own Esc does; the preferences stay.
    bool performCommand(const Selector& selector) override;

    // A hosted trigger form closed (cancel, Esc or after its save): back to
    // the intro text; the model's listeners run after its delay.
    void closeForm();

    // Whether the detail pane shows a trigger's form with edits not yet
    // saved (the preferences take effect at once: never).
    bool hasUnsavedEdits() const;

    // The list's handlers. An id no trigger has makes them do nothing.
    void newShortcut();
    void editShortcut(const std::string& id);
    void deleteShortcut(const std::string& id);
    void duplicateShortcut(const std::string& id);
    void playShortcut(const std::string& id);

protected:
    explicit MainScreenViewController(Services services);

private:
    enum class CloseAction { none, closeForm };
    // A new host for the form, made the detail pane.
    void host(std::shared_ptr<Form> form, CloseAction closeAction);
    // Back to the intro text; the list's row can then be opened again.
    void showEmptySelection();
    // The first trigger with that id; null when none.
    const ShortcutData* find(const std::string& id) const;

    Services services_;
    std::shared_ptr<NSSplitViewItem> leftItem_;
    std::shared_ptr<NSSplitViewItem> rightItem_;
    std::shared_ptr<ShortcutListViewController> shortcutListViewController_;
};
