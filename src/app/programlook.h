#pragma once

class QApplication;

// The look every window of the program shares: a CJK font at 12 pixels.
void applyProgramLook(QApplication &app);
