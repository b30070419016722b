#pragma once

class QApplication;

// The look every window of the program shares: a CJK font at 12 pixels, Chinese
// texts in the standard dialogs.
void applyProgramLook(QApplication &app);
