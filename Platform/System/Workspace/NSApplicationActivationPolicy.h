#pragma once

// How an application takes part in the desktop: an ordinary one with
// windows, an accessory one (windows, but not among the user's switchable
// applications), or one in the background without any. The platform's values.
// Shared by the application object and the running applications it lists.
enum class NSApplicationActivationPolicy : long { regular = 0, accessory = 1, prohibited = 2 };
