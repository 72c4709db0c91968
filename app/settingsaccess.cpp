/*
 * Forwards the shell's settings calls to the one global record theSettings, whose raw bytes back
 * the offset-based SettingsGet and SettingsSet.
 */
#include "app/settingsaccess.h"

#include "app/settings/settings.h"

std::uint8_t* SettingsBytes() { return reinterpret_cast<std::uint8_t*>(&theSettings); }

bool ReadSettingsFile() { return theSettings.readFile(settings::kFileName); }

bool WriteSettingsFile() { return theSettings.writeFile(settings::kFileName); }

void ResetSettingsKeepingReservedWord() { theSettings.resetToDefaults(); }

int CurrentRecentOperation() { return theSettings.recentAt(theSettings.recentCurrent()); }
