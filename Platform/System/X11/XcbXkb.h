#pragma once

// The keyboard extension's xcb header names a field "explicit", which C++
// reserves: include it through here.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
