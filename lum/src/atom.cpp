/*
 * Interns texts into a fixed table of 4096 hash buckets whose nodes never change, so each distinct
 * text maps to one node and an Atom compares by that pointer. Lookups read bucket heads with
 * acquire loads and take no lock. Inserts search again under a mutex before putting the new node
 * in front. The default Atom, a null `const char*` and empty() all share the node of the empty
 * text.
 */
#include "lum/src/atom.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string_view>

namespace Bk::Lum {

struct Atom::Node {
    Node* next;
    std::string text;
    uint32_t hash;
};

namespace {

constexpr uint32_t kBucketCount = 4096;

// Up to the first zero byte, bytes read as signed.
uint32_t hashText(const char* text, size_t length) {
    // Texts that differ only after an embedded zero byte share a hash; find still tells them apart
    // by comparing the whole stored text.
    uint32_t h = 0;
    for (size_t i = 0; i < length && text[i]; ++i)
        h = h * 65599u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(text[i])));
    return h;
}

class AtomTable {
public:
    AtomTable() = default;
    AtomTable(const AtomTable&) = delete;
    AtomTable& operator=(const AtomTable&) = delete;
    ~AtomTable() {
        for (std::atomic<Atom::Node*>& bucket : buckets) {
            Atom::Node* head = bucket.load();
            while (head) {
                Atom::Node* next = head->next;
                delete head;
                head = next;
            }
        }
    }

    // Nodes are only ever put in front of a bucket and never change once there, so a lookup
    // needs no lock: only the adding of a new text takes it.
    const Atom::Node* intern(std::string_view text, uint32_t hash) {
        // kBucketCount is a power of two, so the mask picks one of the 4096 buckets; for example,
        // hash 4097 lands in bucket 1.
        std::atomic<Atom::Node*>& bucket = buckets[hash & (kBucketCount - 1)];
        Atom::Node* const seen = bucket.load(std::memory_order_acquire);
        if (const Atom::Node* node = find(seen, nullptr, text, hash)) return node;
        std::lock_guard<std::mutex> lock(mutex);
        Atom::Node* const head = bucket.load(std::memory_order_relaxed);
        // Only the nodes added in front of `seen` are searched again, since the older ones were
        // already searched without the lock; this keeps two threads from adding the same text
        // twice.
        if (const Atom::Node* node = find(head, seen, text, hash)) return node;
        auto* node = new Atom::Node{head, std::string(text), hash};
        // The release store pairs with the acquire load above, so a reader that sees the new head
        // also sees its text and hash filled in.
        bucket.store(node, std::memory_order_release);
        return node;
    }

private:
    // The chain from `from` up to `end`.
    static const Atom::Node* find(const Atom::Node* from, const Atom::Node* end, std::string_view text,
                                  uint32_t hash) {
        for (const Atom::Node* node = from; node != end; node = node->next) {
            if (node->hash == hash && node->text == text) return node;
        }
        return nullptr;
    }

    std::mutex mutex;
    std::atomic<Atom::Node*> buckets[kBucketCount] = {};
};

AtomTable& table() {
    static AtomTable instance;
    return instance;
}

} // namespace

Atom::Atom() : node(empty().node) {}

Atom::Atom(const char* text) : Atom(text ? text : "", text ? std::strlen(text) : 0) {}

Atom::Atom(const std::string& text) : Atom(text.data(), text.size()) {}

Atom::Atom(const char* text, size_t length)
    : node(table().intern(std::string_view(text, length), hashText(text, length))) {}

Atom Atom::empty() {
    static const Atom instance("");
    return instance;
}

const char* Atom::c_str() const {
    return node->text.c_str();
}

const std::string& Atom::str() const {
    return node->text;
}

bool Atom::isEmpty() const {
    return node->text.empty();
}

bool operator==(Atom a, const char* text) {
    return a.node->text == std::string_view(text);
}

} // namespace Bk::Lum
