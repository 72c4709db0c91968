#pragma once
// CMainFrame: the main window's logic. Its constructor loads the settings and its destructor
// stores them and cleans the program folder; its commands answer the frame's menu items.

#include <cstdint>
#include <string>

#include "app/hosts.h"

class CMainFrame {
 public:
  // Takes the program folder, reads the processor flags and viq.ini, sets the SIMD switch and
  // resets a record of another version (written back at once).
  CMainFrame(FrameHost* host, const std::string& folder);
  // Writes viq.ini ("Problem writing file viq.ini" on failure) and cleans the program folder.
  ~CMainFrame();
  CMainFrame(const CMainFrame&) = delete;
  CMainFrame& operator=(const CMainFrame&) = delete;

  // The panes' headings (after the bar is made, and whenever a window resets them).
  void SetStatusPaneTitles();

  void OnProperties();
  void OnSetPropertiesToDefault();
  void OnScrollLock();
  bool ScrollLockChecked() const;
  void OnLegalDisclaimer();
  void OnHomePage();
  void OnOnlineManual();
  void OnMemoryStatus();
  void OnMaxDibSize();

  FrameHost* host() const { return host_; }

 private:
  // The start's sweep of the work folders that killed saves left; the old bytes it keeps for files
  // out of reach are told once (see platform::oldBytesKeptNotice).
  void TellOldBytesKept();

  FrameHost* host_;
};

// The one main frame while it lives.
extern CMainFrame* theMainFrame;

// Headings of the six status panes.
inline constexpr const char* kPaneTitles[6] = {"Dimensions", "CSpace", "Channels", "Visible Layer",
                                               "Pixel Info (Left Click)", "Elapsed Time"};
inline constexpr int kPaneWidths[6] = {70, 42, 42, 60, 350, 300};

// 0 when a 24-bit display bitmap of that size can be created (it is created and freed at
// once), 1 when not.
int TryCreateDib(int width, int height);

inline constexpr const char* kHomePageUrl = "https://viqworks.example.org/";
inline constexpr const char* kOnlineManualUrl = "https://viqworks.example.org/manual/";
