#pragma once
// The page tables, grouped by the branch of the tree they belong to. Each group's file defines
// its tables; pages.cpp gathers them for FindPageTable.

#include <span>

#include "properties/pagetable.h"

// The root node's page.
std::span<const PageTable> RootPages();
// The pages of the program's own options (Miscellaneous ...).
std::span<const PageTable> OptionPages();
