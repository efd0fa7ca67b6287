/*
 * Checks a process-wide settings store: reads fall back to the caller's default unless an object
 * is installed, release closes and then deletes that object once, and a scoped guard leaves only a
 * lock it actually entered. The fake object answers only key Locale with type 2 and logs its close
 * and deletion into a shared list. The fixture clears that list first, then releases the store and
 * destroys its lock afterwards, so no state passes from one test to the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/settings.h"

using namespace Bk::GP;

namespace {

// Shared by the fake and the tests; the order of its entries shows that close runs before
// deletion.
std::vector<std::string> g_events;

class FakeSettings : public SettingsObject {
public:
    ~FakeSettings() override { g_events.push_back("delete"); }
    bool getString(const char* key, std::string& out, int32_t type) override {
        if (std::string(key) != "Locale" || type != 2) return false;
        out = "de-DE";
        return true;
    }
    void close() override { g_events.push_back("close"); }
};

class SettingsTest : public ::testing::Test {
protected:
    SettingsTest() { g_events.clear(); }
    ~SettingsTest() override {
        SettingsStore::release();
        SettingsStore::destroyLock();
    }
};

} // namespace

TEST_F(SettingsTest, WithoutAnObjectEveryReadGivesItsDefault) {
    // Before the lock exists, while it exists, and after it is gone.
    for (int phase = 0; phase < 3; ++phase) {
        if (phase == 1) SettingsStore::initLock();
        if (phase == 2) SettingsStore::destroyLock();
        std::string out = "old";
        // A failed read still overwrites the output, so "old" becomes the empty default.
        EXPECT_FALSE(SettingsStore::getString("Locale", "", out, 2));
        EXPECT_EQ(out, "");
        EXPECT_FALSE(SettingsStore::getString("Locale", "en", out, 2));
        EXPECT_EQ(out, "en");
        // With nothing installed, release still reports success on every pass.
        EXPECT_TRUE(SettingsStore::release());
    }
}

TEST_F(SettingsTest, AnInstalledObjectAnswersAndIsClosedThenDeletedOnce) {
    SettingsStore::initLock();
    SettingsStore::install(new FakeSettings);
    std::string out;
    EXPECT_TRUE(SettingsStore::getString("Locale", "", out, 2));
    EXPECT_EQ(out, "de-DE");
    EXPECT_FALSE(SettingsStore::getString("Other", "x", out, 2));
    EXPECT_EQ(out, "x");

    // The library's shut-down order: the lock goes first, the release runs unlocked.
    SettingsStore::destroyLock();
    // Release still works with the lock already destroyed, closing and then deleting the object.
    EXPECT_TRUE(SettingsStore::release());
    EXPECT_EQ(g_events, (std::vector<std::string>{"close", "delete"}));
    // Nothing is left to release, so no further events appear.
    EXPECT_TRUE(SettingsStore::release());
    EXPECT_EQ(g_events.size(), 2u);
    EXPECT_FALSE(SettingsStore::getString("Locale", "", out, 2));
}

TEST_F(SettingsTest, TheGuardLeavesOnlyWhatItEntered) {
    {
        SettingsStore::ScopedLock outside; // not initialised: enters nothing
        SettingsStore::initLock();
    }
    // The guard built before initLock entered nothing, so leaving its scope did not touch the now
    // initialised lock.
    EXPECT_TRUE(SettingsStore::isLockInitialised());
    {
        SettingsStore::ScopedLock inside;
        SettingsStore::ScopedLock nested; // re-entrant on the same thread
    }
    SettingsStore::destroyLock();
    EXPECT_FALSE(SettingsStore::isLockInitialised());
}
