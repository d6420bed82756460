#pragma once

#include <QObject>

class QGridLayout;
class QScrollArea;
class QWidget;
namespace Ui {
class TfrmImageEditor;
}

// The editor's layout on screens of any size: the tool bar is two blocks, the tools and the
// marks' style, side by side where the window is wide enough and one above the other where it
// is not; the column of commands scrolls where the screen is too low for it.
class TEditorLayout : public QObject
{
public:
    TEditorLayout(Ui::TfrmImageEditor& ui, QWidget* editor);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Arrange();
    void FitCommands();

    QWidget* tools;
    QWidget* toolButtons;
    QWidget* toolStyle;
    QGridLayout* grid;
    QScrollArea* actions;
    QWidget* commands;
    bool oneRow = true;
};
