#pragma once
// Memory the driver may still write into is never freed. When a device refuses to close even
// at destruction, its port parks that memory here for the rest of the run: reachable, so leak
// checkers stay quiet, and never touched again. UI thread only.
#include <vector>

namespace sonvedra {

inline void KeepForRun(const void* block) {
    if (!block) return;
    static auto* kept = new std::vector<const void*>;
    kept->push_back(block);
}

} // namespace sonvedra
