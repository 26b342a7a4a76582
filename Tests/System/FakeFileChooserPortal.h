#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FakeService.h"

// The desktop portal's file chooser: owns "org.freedesktop.portal.Desktop"
// and answers OpenFile with the request object the portal documents (made
// from the caller's name and its handle_token). The user's answer is the
// Response signal on that object, sent to the caller when a test calls
// respond(), or at once with `answerAtOnce` (before the call's reply, as a
// quick portal may).
class FakeFileChooserPortal : public FakeService {
public:
    struct OpenFile {
        std::string sender;
        std::string title;
        std::string handleToken;
        std::string handle;
        bool directory = false;
        bool multiple = false;
        bool modal = false;
        std::optional<std::string> currentFolder;
    };
    struct Answer {
        std::uint32_t code = 0;  // 0 chosen, 1 cancelled, 2 other
        std::vector<std::string> uris;
    };
    struct Options {
        std::string busName = "org.freedesktop.portal.Desktop";
        std::optional<Answer> answerAtOnce = std::nullopt;
        // OpenFile replies with this error message instead (a portal whose
        // backend failed sends several lines of it), under `failName`.
        std::optional<std::string> failWith = std::nullopt;
        std::string failName = "org.freedesktop.DBus.Error.Failed";
    };

    // A portal without a file chooser, served by Python's D-Bus binding: the
    // error's message is the service's traceback.
    static Options withoutAFileChooser() {
        return {.failWith =
                    "Traceback (most recent call last):\n"
                    "  File \"/usr/lib/python3/dist-packages/dbus/service.py\", line 696, in _message_cb\n"
                    "    (candidate_method, parent_method) = _method_lookup(self, method_name, interface_name)\n"
                    "  File \"/usr/lib/python3/dist-packages/dbus/service.py\", line 403, in _method_lookup\n"
                    "    raise UnknownMethodException('%s is not a valid method of interface %s' % (method_name, "
                    "dbus_interface))\n"
                    "dbus.exceptions.UnknownMethodException: org.freedesktop.DBus.Error.UnknownMethod: Unknown method: "
                    "OpenFile is not a valid method of interface org.freedesktop.portal.FileChooser\n",
                .failName = "org.freedesktop.DBus.Error.UnknownMethod"};
    }

    FakeFileChooserPortal(const std::string& address, Options options);
    explicit FakeFileChooserPortal(const std::string& address) : FakeFileChooserPortal(address, Options{}) {}
    ~FakeFileChooserPortal() override;

    std::vector<OpenFile> requests() const;
    // Answers the latest request, as the user's choice in the dialog.
    void respond(const Answer& answer);
    // Sends a Response on the latest request's object from another
    // connection than the portal's (`from`'s), as a stranger could.
    static void sendResponseAs(sd_bus* from, const std::string& destination, const std::string& handle,
                               const Answer& answer);

    static int openFile(sd_bus_message* m, void* userdata, sd_bus_error*);

private:
    bool setUp(sd_bus* bus, std::vector<sd_bus_slot*>& slots) override;

    Options options_;
    std::vector<OpenFile> requests_;
};
