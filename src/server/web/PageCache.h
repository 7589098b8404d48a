#pragma once

#include "Calendar.h"
#include "RenderedPage.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace duplora::scores {

// The texts rendered from the top lists (the page, the JSON for each limit,
// and each month's page and JSON), kept as immutable RenderedPage values
// until what they show changes. A text is made by the function it is asked
// with, the first time it is asked for. Not thread-safe: its owner's lock
// guards it.
class PageCache {
public:
    using Render = std::function<std::string()>;

    // Places on the page and the month pages.
    static constexpr std::size_t PageListLength = 10;
    // Places on the long list's page.
    static constexpr std::size_t LongListLength = 100;
    // Months' texts kept at most; a crawler walking through the years
    // replaces the oldest.
    static constexpr std::size_t MonthsKept = 48;

    std::shared_ptr<const RenderedPage> page(const Render &render);
    // The page of the best 100 of all time.
    std::shared_ptr<const RenderedPage> longList(const Render &render);
    std::shared_ptr<const RenderedPage> json(std::size_t limit, const Render &render);
    std::shared_ptr<const RenderedPage> monthPage(MonthKey month, const Render &render);
    std::shared_ptr<const RenderedPage> monthJson(MonthKey month, std::size_t limit, const Render &render);

    // A new score took place `place` (0 the first) among what the page and
    // the JSON list, and place `monthPlace` of `month`. A text that lists
    // fewer places than the score's stays as it is.
    void scoreEntered(std::size_t place, MonthKey month, std::size_t monthPlace);
    // The page changed by something else (its chart).
    void dropPage() { page_.reset(); }
    // Everything changed: the lists were read anew, the month turned.
    void clear();

private:
    std::shared_ptr<const RenderedPage> page_;
    std::shared_ptr<const RenderedPage> longList_;
    std::map<std::size_t, std::shared_ptr<const RenderedPage>> json_;
    std::map<MonthKey, std::shared_ptr<const RenderedPage>> monthPages_;
    std::map<std::pair<MonthKey, std::size_t>, std::shared_ptr<const RenderedPage>> monthJson_;
};

} // namespace duplora::scores
