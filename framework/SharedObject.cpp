#include "framework/SharedObject.h"

#include <mutex>
#include <vector>

namespace utils::detail {

void keep_unowned(std::shared_ptr<const void> reference) {
    // Never destroyed: the objects kept here outlive every static.
    static auto* lock = new std::mutex;
    static auto* kept = new std::vector<std::shared_ptr<const void>>;
    std::lock_guard guard(*lock);
    kept->push_back(std::move(reference));
}

}  // namespace utils::detail
