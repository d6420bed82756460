#pragma once

#include <QApplication>

#include <exception>

// The application object: errors that leave an event handler reach the application-wide
// error report (a message box holding the error's text) and the program carries on.
class TApplication : public QApplication
{
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Makes the icons and the style sheet available (they live in a static library).
void InitVelbrookResources();
// Gives the whole application the program's lavender style sheet (the resources made available
// first); false when the sheet cannot be read, and the toolkit's own look stays.
bool ApplyVelbrookStyle();

// Shows the error through the message service's error report.
void ReportError(std::exception_ptr error);

// Closes every modal window of the program, the innermost first, as Cancel or Escape would:
// what they hold is discarded. Their event loops return once control is back in the loop
// that runs them. False when none was open.
bool CloseModalWindows();

// The toolkit's own dialogs (file and colour dialogs), as opposed to the program's windows:
// the program's shortcuts leave their keys alone.
bool IsToolkitDialog(const QWidget* window);
