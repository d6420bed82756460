#include "editor/uEditorLayout.h"

#include "ui_fImageEditor.h"

#include <QEvent>
#include <QGridLayout>
#include <QScrollArea>
#include <QScrollBar>

namespace {
QHBoxLayout* Row(QWidget* block)
{
    auto* row = new QHBoxLayout(block);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    return row;
}
} // namespace

TEditorLayout::TEditorLayout(Ui::TfrmImageEditor& ui, QWidget* editor) : QObject(editor), tools(ui.pnlTools)
{
    // The designed row becomes two blocks: the tool buttons, then what follows the gap.
    toolButtons = new QWidget(tools);
    toolButtons->setObjectName(QStringLiteral("pnlToolButtons"));
    toolStyle = new QWidget(tools);
    toolStyle->setObjectName(QStringLiteral("pnlToolStyle"));
    QHBoxLayout* buttons = Row(toolButtons);
    QHBoxLayout* style = Row(toolStyle);
    style->setSpacing(4);
    QHBoxLayout* into = buttons;
    while (QLayoutItem* item = ui.layTools->takeAt(0)) {
        if (QWidget* w = item->widget())
            into->addWidget(w);
        else if (item->spacerItem() == ui.spcToolsStyle)
            into = style;
        delete item;
    }
    ui.spcToolsStyle = ui.spcTools = nullptr;
    delete ui.layTools;
    ui.layTools = nullptr;
    grid = new QGridLayout(tools);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(2);
    grid->addWidget(toolButtons, 0, 0, Qt::AlignLeft);
    grid->addWidget(toolStyle, 0, 1, Qt::AlignLeft);
    grid->setColumnStretch(2, 1);
    // Narrow enough for the wider block alone: the other one then goes below it.
    tools->setMinimumWidth(qMax(toolButtons->sizeHint().width(), toolStyle->sizeHint().width()));
    tools->installEventFilter(this);

    // The commands' column keeps its width and scrolls up and down where the window is low.
    actions = new QScrollArea(editor);
    actions->setObjectName(QStringLiteral("scrlbxActions"));
    actions->setFrameShape(QFrame::NoFrame);
    actions->setWidgetResizable(true);
    actions->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    actions->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    delete ui.layMain->replaceWidget(ui.pnlActions, actions);
    actions->setWidget(ui.pnlActions);
    actions->setMinimumHeight(120);
    commands = ui.pnlActions;
    commands->installEventFilter(this);
    FitCommands();
}

// The column as wide as its commands ask, with room for the scroll bar; again whenever its
// layout changes (the style sheet and the fonts are applied later than the layout is made).
void TEditorLayout::FitCommands()
{
    actions->setFixedWidth(commands->sizeHint().expandedTo(commands->minimumSize()).width() +
                           actions->verticalScrollBar()->sizeHint().width());
}

bool TEditorLayout::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == tools && event->type() == QEvent::Resize)
        Arrange();
    else if (watched == commands && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show))
        FitCommands();
    return false;
}

void TEditorLayout::Arrange()
{
    const bool fits = tools->width() >= toolButtons->sizeHint().width() + grid->horizontalSpacing() +
                                            toolStyle->sizeHint().width();
    if (fits == oneRow)
        return;
    oneRow = fits;
    grid->removeWidget(toolStyle);
    if (fits)
        grid->addWidget(toolStyle, 0, 1, Qt::AlignLeft);
    else
        grid->addWidget(toolStyle, 1, 0, 1, 2, Qt::AlignLeft);
}
