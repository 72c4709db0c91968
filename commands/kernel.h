#pragma once
// The kernel commands of the Blur/Sharpen menu (commands/kernel.cpp).

class CImageWnd;

// When the window's two layers have one size: "PSNR: %f, %f, %f" of planes 0 to 2 against the
// bottom layer (20 log10(255 / root mean square of the difference)) in the window's status
// text, leaving out marginX columns at the left and right and marginY rows at the bottom and
// top (no text when they leave no pixel).
void ReportPsnrAgainstBottom(CImageWnd& w, int marginX, int marginY);
