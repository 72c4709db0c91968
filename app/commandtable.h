#pragma once
// The command table: every command id from 4000 to 4362, the part of the program that answers
// it, its short name, and its handler on the image window once that handler exists. The
// F2/F3 keys, programs and batches reach their operations through it.

#include <cstdint>

#include "app/imagewnd.h"

constexpr int kFirstCommand = 4000;
constexpr int kLastCommand = 4362;

enum class CommandOwner : std::uint8_t {
  None,       // no handler (frame commands answered by the normal route, or unused ids)
  Startup,    // the command line
  Window,     // focus and the PCA matrices of the image window
  Road,       // F2/F3 keys, recent operations, the program recorder
  OpenSave,   // open, save and refresh
  Shell,      // view, input, command-state, scratch, print, batch and colour-space commands
  Stacking,   // the Stacking command
  Operation,  // the operation handlers
};

// The owner of an id (None outside 4000..4362).
CommandOwner OwnerOfCommand(int id);

// The handler of an id that has one in the table and whose handler exists; null otherwise.
const ViewCommand* HandlerForCommand(int id);
