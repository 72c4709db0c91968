#pragma once
// The recorded program: up to 32 steps, each a command id with its F3, Shift and Ctrl flags, a
// name, and a 2,368-byte slot holding the parameter block of its operation as it was when the
// step was recorded. The record sits inside the settings record and is also the raw image of a
// .VIQ program file.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

struct progstep;

struct program {
  static constexpr int kStepLimit = 32;
  static constexpr int kNameBytes = 50;
  static constexpr std::size_t kSlotBytes = 2368;  // the size of the largest parameter block
  static constexpr std::int32_t kNoOp = 4020;

  std::int32_t stepLimit;                   // 32
  std::int32_t stepCount;                   // steps recorded, 0 to 32
  char stepNames[kStepLimit][kNameBytes];   // zero-ended
  std::int32_t commandIds[kStepLimit];
  std::uint8_t f3Flags[kStepLimit];         // 0 forward (F2), 1 inverse (F3)
  std::uint8_t shiftFlags[kStepLimit];      // the step runs with the Shift variant
  std::uint8_t ctrlFlags[kStepLimit];       // the step runs with the Ctrl variant
  std::uint8_t spare[8];
  std::uint8_t slots[kStepLimit][kSlotBytes];

  // The empty program: limit 32, no steps, every name "NoOp", every id 4020, flags 0. The
  // parameter slots are left as they are.
  void setDefaults();

  // True when the record can be run or recorded into: the limit is 32 and the count 0 to 32.
  // A record read from a file is checked with this before it is used.
  bool isValid() const { return stepLimit == kStepLimit && stepCount >= 0 && stepCount <= kStepLimit; }
  // The step count limited to 0..32, for loops over the steps of a record of unknown origin.
  int steps() const { return stepCount < 0 ? 0 : stepCount > kStepLimit ? kStepLimit : stepCount; }

  // One step as a value, and storing one; `step` of an index outside 0..31 is an empty step and
  // `setStep` does nothing there.
  progstep step(int k) const;
  void setStep(int k, const progstep& s);

  // The name of step k, read up to its zero or the end of its field; empty outside 0..31.
  std::string_view stepName(int k) const;
  // Stores a name, cut to 49 characters and zero-ended; nothing outside 0..31.
  void setStepName(int k, std::string_view name);

  // The parameter slot of step k, or null outside 0..31.
  std::uint8_t* slot(int k) { return k >= 0 && k < kStepLimit ? slots[k] : nullptr; }
  const std::uint8_t* slot(int k) const { return k >= 0 && k < kStepLimit ? slots[k] : nullptr; }

  // Recording and replaying a parameter block: block byte i is slot byte i; the slot bytes past
  // the block keep what they held. Each returns false and copies nothing when the step has no
  // slot or the bytes would not fit in it.
  template <class Block>
  bool recordBlock(int k, const Block& block) {
    static_assert(std::is_trivially_copyable_v<Block> && sizeof(Block) <= kSlotBytes);
    return recordBytes(k, 0, &block, sizeof(Block));
  }
  template <class Block>
  bool replayBlock(int k, Block& block) const {
    static_assert(std::is_trivially_copyable_v<Block> && sizeof(Block) <= kSlotBytes);
    return replayBytes(k, 0, &block, sizeof(Block));
  }

  // One value of a block, at its offset within the block: recordValue(k, offsetof(B, f), v).
  template <class T>
  bool recordValue(int k, std::size_t offsetInBlock, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    return recordBytes(k, offsetInBlock, &value, sizeof(T));
  }
  template <class T>
  bool replayValue(int k, std::size_t offsetInBlock, T& value) const {
    static_assert(std::is_trivially_copyable_v<T>);
    return replayBytes(k, offsetInBlock, &value, sizeof(T));
  }

  // Program files (*.VIQ): the 77,616-byte record raw, by full path. writeFile writes under a
  // temporary name and renames it into place; readFile takes only a file of exactly the
  // record's size whose step limit is 32 and step count 0 to 32, and leaves the record
  // unchanged otherwise. Both return true on failure.
  bool writeFile(const std::string& path) const;
  bool readFile(const std::string& path);

  // The byte forms: `size` bytes to or from slot bytes offsetInSlot onwards.
  bool recordBytes(int k, std::size_t offsetInSlot, const void* from, std::size_t size);
  bool replayBytes(int k, std::size_t offsetInSlot, void* to, std::size_t size) const;
};

// One step of a program as a plain value (in the record a step is one column of its arrays).
struct progstep {
  std::string name;
  std::int32_t commandId = program::kNoOp;
  std::uint8_t f3 = 0;
  std::uint8_t shift = 0;
  std::uint8_t ctrl = 0;
};

static_assert(sizeof(program) == 77616);
static_assert(offsetof(program, stepCount) == 4);
static_assert(offsetof(program, stepNames) == 8);
static_assert(offsetof(program, commandIds) == 1608);
static_assert(offsetof(program, f3Flags) == 1736);
static_assert(offsetof(program, shiftFlags) == 1768);
static_assert(offsetof(program, ctrlFlags) == 1800);
static_assert(offsetof(program, spare) == 1832);
static_assert(offsetof(program, slots) == 1840);
static_assert(std::is_standard_layout_v<program> && std::is_trivially_copyable_v<program>);
