#pragma once

#include "FontMetrics.h"

#include <gtest/gtest.h>

#include <memory>

// Tests that measure text run on the formula provider.
class FixedMetricsTest : public ::testing::Test {
protected:
    ScopedFontMetricsProvider provider_{std::make_shared<FixedFontMetricsProvider>()};
};
