/*
 * Collects the tables of the page groups into one index, built at the first lookup and unchanged
 * afterwards, so that a page code leads straight to its table or to null.
 */
#include "properties/pages.h"

#include <array>
#include <vector>

namespace {

// Every page table, looked up by page code through the slot code + 1.
struct PageIndex {
  std::array<const PageTable*, 160> bySlot{};
  std::vector<const PageTable*> all;

  PageIndex() {
    for (auto group :
         {RootPages(), BasicPages(), ResizePages(), NetPages(), GeometryAndBlurPages(), StackAndLayerPages(),
          MaskAndPaintPages(), OptionPages(), FilePages(), ContrastPages(), PeriodicPages(), KernelPages(),
          NoisePages(), PcaPages(), StackingPages(), OperationPages()}) {
      for (const PageTable& page : group) {
        int slot = page.code + 1;
        // Code -1 takes slot 0 and code 158 takes slot 159. On a repeated code the later page
        // replaces the earlier one here, while both stay in `all`.
        if (slot >= 0 && slot < static_cast<int>(bySlot.size())) bySlot[slot] = &page;
        all.push_back(&page);
      }
    }
  }
};

const PageIndex& index() {
  static const PageIndex instance;
  return instance;
}

}  // namespace

const PageTable* FindPageTable(int code) {
  int slot = code + 1;
  if (slot < 0 || slot >= 160) return nullptr;
  return index().bySlot[slot];
}

std::span<const PageTable* const> AllPageTables() { return index().all; }
