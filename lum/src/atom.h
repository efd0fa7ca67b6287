// Interned texts for the names of the style system: equal texts give the same handle, so names
// compare by identity. Interning is safe from any thread; the table lives until process exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace Bk::Lum {

class Atom {
public:
    // The empty atom.
    Atom();
    Atom(const char* text);
    Atom(const std::string& text);
    // Stores `length` bytes but hashes the text only up to its first zero byte.
    Atom(const char* text, size_t length);

    static Atom empty();

    const char* c_str() const;
    const std::string& str() const;
    bool isEmpty() const;

    friend bool operator==(Atom a, Atom b) { return a.node == b.node; }
    // Byte-wise: both texts must end together.
    friend bool operator==(Atom a, const char* text);
    // Handle order, for ordered maps keyed by atoms.
    friend bool operator<(Atom a, Atom b) { return std::less<const void*>()(a.node, b.node); }

    struct Node;

private:
    const Node* node;
};

} // namespace Bk::Lum
