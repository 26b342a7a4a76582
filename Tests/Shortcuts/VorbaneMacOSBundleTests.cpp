/*
 * Checks that vorbaneMacOSBundle() returns the same Bundle on every call, found by its bundle
 * folder name, and that localizedString gives English text for a known key and the key itself for
 * an unknown one.
 */
#include <gtest/gtest.h>

#include "VorbaneMacOSBundle.h"

TEST(VorbaneMacOSBundle, FoundBesideTheProgramWithItsTexts) {
    Bundle::setPreferredLanguages(std::vector<std::string>{"en"});
    Bundle& bundle = vorbaneMacOSBundle();
    EXPECT_EQ(bundle.bundleURL().lastPathComponent(), "Marquelle_Vorbane_macOS.bundle");
    EXPECT_EQ(&bundle, &vorbaneMacOSBundle());
    EXPECT_EQ(bundle.localizedString("AppMoverMoveButton"), "Move");
    EXPECT_EQ(bundle.localizedString("NoSuchKey"), "NoSuchKey");
    Bundle::setPreferredLanguages(std::nullopt);
}
