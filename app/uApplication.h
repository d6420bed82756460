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

// Shows the error through the message service's error report.
void ReportError(std::exception_ptr error);
