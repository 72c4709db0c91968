#pragma once
// The scalings of the F2 and F3 operations with Ctrl and Shift held (the variant flags of
// shellstate.h). The command road's window services are members of CImageWnd.

// x * 0.1 with the Ctrl variant, x * 10 with the Shift variant, else x (Ctrl tested first).
float ScaleByModifier(float x);
// x^0.1 with the Ctrl variant, x^10 with the Shift variant, else x.
float PowByModifier(float x);
// x^10 with the Ctrl variant, x^0.1 with the Shift variant, else x.
float PowByModifierInverse(float x);

// The undo copies are "backup1.fdib" (the newest) to "backupN.fdib".
inline constexpr const char* kUndoFilePrefix = "backup";
// The advice after a command ran out of memory while it built layers of a new size.
inline constexpr const char* kTryDestroyBuffers = "Try using \"Destroy Floating Point Buffer\" option!";
