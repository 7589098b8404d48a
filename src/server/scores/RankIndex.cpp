/*
 * Counts the scores that sort at or before a pair in one descent through a red-black tree whose
 * nodes carry subtree sums. add and remove change a pair's bucket and the running total together,
 * while countAtMost and countBetter both end in countUpTo. Nothing here locks, so callers sharing
 * an index between threads must keep changes apart from reads.
 */
#include "RankIndex.h"

#include <limits>

#include <cassert>
#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>
#include <functional>
#include <utility>

namespace duplora::scores {

namespace {

using Key = std::pair<std::int32_t, std::int32_t>;  // (attempts, seconds)

// libstdc++'s policy-based red-black tree calls this after every change to keep
// each node's metadata: here the number of scores in the node's subtree.
template <class NodeConstIterator, class NodeIterator, class Compare, class Allocator>
struct SubtreeCounts {
    using metadata_type = std::uint64_t;

    // Relies on both children's sums being right already; `end` stands for a missing child, whose
    // metadata must not be read.
    void operator()(NodeIterator node, NodeConstIterator end) const
    {
        std::uint64_t sum = (**node).second;
        if (const NodeIterator left = node.get_l_child(); left != end)
            sum += left.get_metadata();
        if (const NodeIterator right = node.get_r_child(); right != end)
            sum += right.get_metadata();
        const_cast<metadata_type &>(node.get_metadata()) = sum;
    }

    // Sum of the counts of all keys <= key.
    std::uint64_t countUpTo(const Key &key) const
    {
        std::uint64_t sum = 0;
        NodeConstIterator node = node_begin();
        const NodeConstIterator end = node_end();
        while (node != end) {
            const NodeConstIterator left = node.get_l_child();
            if (Compare()(key, (**node).first)) {
                node = left;
            } else {
                // This key counts, and so does its whole left subtree, without visiting it. With
                // (3,10) twice left of a root (4,5) held once, asking for (4,5) adds 1 + 2 here,
                // then looks right for more.
                sum += (**node).second + (left != end ? left.get_metadata() : 0);
                node = node.get_r_child();
            }
        }
        return sum;
    }

    // The tree class derives from this policy and supplies both iterators.
    virtual NodeConstIterator node_begin() const = 0;
    virtual NodeConstIterator node_end() const = 0;
    virtual ~SubtreeCounts() = default;
};

using CountTree = __gnu_pbds::tree<Key, std::uint64_t, std::less<Key>, __gnu_pbds::rb_tree_tag, SubtreeCounts>;

} // namespace

// `total` equals the sum of all bucket counts, and no bucket holds zero.
struct RankIndex::Tree {
    CountTree buckets;
    std::uint64_t total = 0;
};

RankIndex::RankIndex() : tree_(std::make_unique<Tree>()) {}
RankIndex::~RankIndex() = default;
// A moved-from index has no tree: only assign to it or destroy it.
RankIndex::RankIndex(RankIndex &&) noexcept = default;
RankIndex &RankIndex::operator=(RankIndex &&) noexcept = default;

// A bucket's count is changed by taking it out and putting it back: the tree
// updates its metadata only on insertion and erasure. Both are O(log b).
void RankIndex::add(std::int32_t attempts, std::int32_t seconds, std::uint64_t count)
{
    if (count == 0)
        return;
    const Key key{attempts, seconds};
    std::uint64_t held = 0;
    if (const auto it = tree_->buckets.find(key); it != tree_->buckets.end()) {
        held = it->second;
        tree_->buckets.erase(it);
    }
    tree_->buckets.insert({key, held + count});
    tree_->total += count;
}

void RankIndex::remove(std::int32_t attempts, std::int32_t seconds, std::uint64_t count)
{
    const Key key{attempts, seconds};
    const auto it = tree_->buckets.find(key);
    assert(it != tree_->buckets.end() && it->second >= count);
    if (it == tree_->buckets.end())
        return;
    // Without assertions a count above the held one is clipped, so neither bucket nor total wraps
    // below zero.
    const std::uint64_t left = it->second - std::min(count, it->second);
    tree_->total -= it->second - left;
    tree_->buckets.erase(it);
    if (left > 0)
        tree_->buckets.insert({key, left});
}

std::uint64_t RankIndex::countAtMost(std::int32_t attempts, std::int32_t seconds) const
{
    return tree_->buckets.countUpTo({attempts, seconds});
}

std::uint64_t RankIndex::countBetter(std::int32_t attempts, std::int32_t seconds) const
{
    // The keys strictly better than (5,30) are those up to (5,29). At the smallest seconds,
    // subtracting one would overflow, so the bound becomes the largest seconds of one attempt
    // fewer; nothing precedes the smallest pair.
    if (seconds == std::numeric_limits<std::int32_t>::min())
        return attempts == std::numeric_limits<std::int32_t>::min()
                   ? 0
                   : tree_->buckets.countUpTo({attempts - 1, std::numeric_limits<std::int32_t>::max()});
    return tree_->buckets.countUpTo({attempts, seconds - 1});
}

std::uint64_t RankIndex::total() const
{
    return tree_->total;
}

} // namespace duplora::scores
