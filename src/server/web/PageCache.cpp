/*
 * Renders each text on its first request and hands out the same shared copy until an invalidating
 * call, or eviction for the month texts, drops it. Dropping releases only the cache's own
 * reference, so a caller still holding the old text can finish with it. A new score drops just the
 * texts whose list reaches its place.
 */
#include "PageCache.h"

#include <algorithm>

namespace duplora::scores {

namespace {

// The text under `key`, rendered when missing; the oldest key goes first
// once `kept` texts are held.
template <typename Key>
std::shared_ptr<const RenderedPage> keptOrRendered(std::map<Key, std::shared_ptr<const RenderedPage>> &texts,
                                                   const Key &key, std::size_t kept, const PageCache::Render &render)
{
    if (const auto found = texts.find(key); found != texts.end())
        return found->second;
    // The map is sorted, so begin() is the smallest key, however recently it was asked for.
    if (texts.size() >= kept)
        texts.erase(texts.begin());
    return texts.emplace(key, renderedPage(render())).first->second;
}

} // namespace

std::shared_ptr<const RenderedPage> PageCache::page(const Render &render)
{
    if (!page_)
        page_ = renderedPage(render());
    return page_;
}

std::shared_ptr<const RenderedPage> PageCache::longList(const Render &render)
{
    if (!longList_)
        longList_ = renderedPage(render());
    return longList_;
}

std::shared_ptr<const RenderedPage> PageCache::json(std::size_t limit, const Render &render)
{
    // The slot exists before rendering: if render throws, it stays null and the next request
    // renders again.
    auto &text = json_[limit];
    if (!text)
        text = renderedPage(render());
    return text;
}

std::shared_ptr<const RenderedPage> PageCache::monthPage(MonthKey month, const Render &render)
{
    return keptOrRendered(monthPages_, month, MonthsKept, render);
}

std::shared_ptr<const RenderedPage> PageCache::monthJson(MonthKey month, std::size_t limit, const Render &render)
{
    return keptOrRendered(monthJson_, std::pair{month, limit}, MonthsKept, render);
}

void PageCache::scoreEntered(std::size_t place, MonthKey month, std::size_t monthPlace)
{
    if (place < PageListLength)
        page_.reset();
    if (place < LongListLength)
        longList_.reset();
    // Places count from 0: a score at place 9 drops the JSON for limit 10 (10 > 9) but keeps the
    // one for limit 5.
    std::erase_if(json_, [&](const auto &entry) { return entry.first > place; });
    if (monthPlace < PageListLength)
        monthPages_.erase(month);
    std::erase_if(monthJson_, [&](const auto &entry) {
        return entry.first.first == month && entry.first.second > monthPlace;
    });
}

void PageCache::clear()
{
    page_.reset();
    longList_.reset();
    json_.clear();
    monthPages_.clear();
    monthJson_.clear();
}

} // namespace duplora::scores
