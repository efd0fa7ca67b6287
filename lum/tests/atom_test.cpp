// Interned names: one handle per text, from any thread.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lum/src/atom.h"

namespace {

using Bk::Lum::Atom;

// Texts built in different ways intern to one handle and share the same c_str pointer; a default
// Atom and one made from "" both equal Atom::empty().
TEST(AtomTest, EqualTextsGiveOneHandle) {
    const Atom a("background-color");
    const Atom b(std::string("background-") + "color");
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.c_str(), b.c_str());
    EXPECT_FALSE(a == Atom("background-colour"));
    EXPECT_TRUE(Atom() == Atom::empty());
    EXPECT_TRUE(Atom("") == Atom::empty());
    EXPECT_TRUE(Atom::empty().isEmpty());
    EXPECT_FALSE(a.isEmpty());
}

// Comparison with a C string needs the whole text to match, so both the longer "margin-left" and
// the prefix "marg" are unequal.
TEST(AtomTest, ComparesWithATextOnlyWhenBothEndTogether) {
    const Atom a("margin");
    EXPECT_TRUE(a == "margin");
    EXPECT_FALSE(a == "margin-left");
    EXPECT_FALSE(a == "marg");
    // A length may take in a zero byte: the text is then longer than its C string.
    const Atom withZero("ab\0cd", 5);
    EXPECT_EQ(withZero.str().size(), 5u);
    // "ab" is the part before the zero byte, yet the lengths differ, so it is unequal.
    EXPECT_FALSE(withZero == "ab");
    EXPECT_FALSE(withZero == Atom("ab"));
    EXPECT_TRUE(withZero == Atom("ab\0cd", 5));
    // The length cuts "abc" down to its first 2 bytes.
    EXPECT_TRUE(Atom("abc", 2) == Atom("ab"));
}

// Thread t interns name (i * (t + 1)) % 2000, so threads race on the same texts: thread 1 at i =
// 1000 makes "name-0", just as thread 0 does at i = 0. Each atom made after the join must equal
// the one stored during the race.
TEST(AtomTest, InterningFromManyThreads) {
    constexpr int kThreads = 4;
    constexpr int kNames = 2000;
    std::vector<std::vector<Atom>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &seen] {
            for (int i = 0; i < kNames; ++i)
                seen[t].push_back(Atom("name-" + std::to_string((i * (t + 1)) % kNames)));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kNames; ++i)
            EXPECT_TRUE(seen[t][i] == Atom("name-" + std::to_string((i * (t + 1)) % kNames)));
    }
}

} // namespace
