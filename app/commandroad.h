#pragma once
// The command road's process-wide state: the F2/F3 variant flags, the program recorder and
// runner, and the parameter scaling of the Ctrl (x0.1) and Shift (x10) variants.

#include <atomic>
#include <memory>

struct settings;

// The F2 or F3 operation runs with its parameter scaled by 0.1 (Ctrl) or by 10 (Shift).
extern std::atomic<bool> ctrlVariant;
extern std::atomic<bool> shiftVariant;
// A program is being recorded; a program step is being run (its index in programStep).
extern std::atomic<bool> recording;
extern std::atomic<bool> programRunning;
extern std::atomic<int> programStep;
// The F4 reopen is under way.
extern std::atomic<bool> reopenDialog;
// The copy of the whole settings record taken when recording starts; null otherwise.
extern std::unique_ptr<settings> settingsSnapshot;

// c x 0.1 with ctrlVariant, else c x 10 with shiftVariant, else c.
float ScaleByModifier(float c);
// c^0.1 with ctrlVariant, c^10 with shiftVariant, else c.
float PowByModifier(float c);
// c^10 with ctrlVariant, c^0.1 with shiftVariant, else c.
float PowByModifierInverse(float c);

// The texts of the recorder.
inline constexpr const char* kProgramFilter = "(*.VIQ)|*.VIQ";
