#pragma once

// The in-memory view toolkit: views, Auto Layout, windows, events and
// controls, drawn with Cairo.

#include "CGContext.h"
#include "NSApplication.h"
#include "NSBox.h"
#include "NSButton.h"
#include "NSCell.h"
#include "NSControl.h"
#include "NSEvent.h"
#include "NSImageView.h"
#include "NSLayoutConstraint.h"
#include "NSProgressIndicator.h"
#include "NSResponder.h"
#include "NSScrollView.h"
#include "NSSearchField.h"
#include "NSStackView.h"
#include "NSTextField.h"
#include "NSTextView.h"
#include "NSView.h"
#include "NSWindow.h"
