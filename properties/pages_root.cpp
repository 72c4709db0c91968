// The page of the root node "Properties".

#include "properties/pages.h"

namespace {

constexpr PageRow kRootRows[] = {
    TrueFalseRow(1, "Auto Query", 2),
    TrueFalseRow(2, "Auto Menu", 8),
};
constexpr FieldRef kRootRestore[] = {U8At(2), U8At(8)};

constexpr PageTable kRootPages[] = {
    Page(-1, kRootRows, kRootRestore),
};

}  // namespace

std::span<const PageTable> RootPages() { return kRootPages; }
