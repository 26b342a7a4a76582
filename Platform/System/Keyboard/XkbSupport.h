#pragma once

#include <xkbcommon/xkbcommon.h>

#include <cstdint>

// Small pieces the keymap readers share.
namespace xkb_support {

// X key codes of evdev-driven servers are the input event codes plus 8.
constexpr std::uint32_t kEvdevOffset = 8;

struct ContextUnref {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};

}  // namespace xkb_support
