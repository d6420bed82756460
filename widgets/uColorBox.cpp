/*
 * Turns a plain combo box into a colour picker whose items carry their colour values as item data:
 * index 0 is "Custom..." and the named colours follow in table order. SelectedColor reads the
 * current item's data. SelectColor either selects a matching named entry or stores the colour in
 * the custom entry. Activated handles the user's picks and opens the colour dialog for the custom
 * entry. It and SelectColor keep `previous`, the last settled index, which is where the dialog
 * starts and where a cancel returns.
 */
#include "widgets/uColorBox.h"

#include "core/uShareSequence.h"

#include <QAbstractItemView>
#include <QColor>
#include <QColorDialog>
#include <QComboBox>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>

namespace {
// One list entry: a name marked for translation in the TColorBox context and translated later by
// tr, with its colour value in the box's byte order.
struct TNamedColor
{
    const char* name;
    quint32 value;
};

// Table order is list order after the custom entry, so this table's first entry is index 1, the
// one the constructor selects.
const TNamedColor namedColors[] = {
    {QT_TRANSLATE_NOOP("TColorBox", "Black"), 0x000000},
    {QT_TRANSLATE_NOOP("TColorBox", "Maroon"), 0x000080},
    {QT_TRANSLATE_NOOP("TColorBox", "Green"), 0x008000},
    {QT_TRANSLATE_NOOP("TColorBox", "Olive"), 0x008080},
    {QT_TRANSLATE_NOOP("TColorBox", "Navy"), 0x800000},
    {QT_TRANSLATE_NOOP("TColorBox", "Purple"), 0x800080},
    {QT_TRANSLATE_NOOP("TColorBox", "Teal"), 0x808000},
    {QT_TRANSLATE_NOOP("TColorBox", "Gray"), 0x808080},
    {QT_TRANSLATE_NOOP("TColorBox", "Silver"), 0xC0C0C0},
    {QT_TRANSLATE_NOOP("TColorBox", "Red"), 0x0000FF},
    {QT_TRANSLATE_NOOP("TColorBox", "Lime"), 0x00FF00},
    {QT_TRANSLATE_NOOP("TColorBox", "Yellow"), 0x00FFFF},
    {QT_TRANSLATE_NOOP("TColorBox", "Blue"), 0xFF0000},
    {QT_TRANSLATE_NOOP("TColorBox", "Fuchsia"), 0xFF00FF},
    {QT_TRANSLATE_NOOP("TColorBox", "Aqua"), 0xFFFF00},
    {QT_TRANSLATE_NOOP("TColorBox", "White"), 0xFFFFFF},
    {QT_TRANSLATE_NOOP("TColorBox", "Money Green"), 0xC0DCC0},
    {QT_TRANSLATE_NOOP("TColorBox", "Sky Blue"), 0xF0CAA6},
    {QT_TRANSLATE_NOOP("TColorBox", "Cream"), 0xF0FBFF},
    {QT_TRANSLATE_NOOP("TColorBox", "Medium Gray"), 0xA4A0A0},
};

// A swatch with a grey edge, so that White (or any colour of the list's own background) shows.
QPixmap Swatch(quint32 color)
{
    // The fill lies under the grey border, so the colour shows in a 14 by 10 centre.
    QPixmap pixmap(16, 12);
    pixmap.fill(TColorBox::ToQColor(color));
    QPainter painter(&pixmap);
    painter.setPen(QColor(128, 128, 128));
    // Shrunk by one because a drawn QRect outline covers its size plus one; otherwise the right
    // and bottom edges would fall off the pixmap.
    painter.drawRect(pixmap.rect().adjusted(0, 0, -1, -1));
    return pixmap;
}
} // namespace

TColorBox::TColorBox(QComboBox* box) : QObject(box), combo(box)
{
    // Clears any items already in the box so that the indexes match: 0 for the custom entry, then
    // the table.
    combo->clear();
    // The custom entry starts with value 0 until SetCustomColor replaces its data and icon.
    combo->addItem(Swatch(0), tr("Custom..."), QVariant::fromValue(0u));
    for (const TNamedColor& c : namedColors)
        combo->addItem(Swatch(c.value), tr(c.name), QVariant::fromValue(c.value));
    // Set before the signals are connected, so filling the box emits no ColorChanged; it matches
    // the starting value of `previous`.
    combo->setCurrentIndex(1);
    // The list is as wide as its longest name, however narrow the box (no "Medi...Gray").
    combo->view()->setTextElideMode(Qt::ElideNone);
    // The scroll bar's width is added so that a scrolling list still fits the widest name.
    combo->view()->setMinimumWidth(combo->view()->sizeHintForColumn(0) +
                                   combo->view()->verticalScrollBar()->sizeHint().width());
    // activated comes only from the user, so a program's SelectColor never opens the dialog.
    connect(box, &QComboBox::activated, this, &TColorBox::Activated);
    // Reports every index change, by user or program; re-picking the custom entry keeps index 0,
    // so SetCustomColor reports that case.
    connect(box, &QComboBox::currentIndexChanged, this, [this] { emit ColorChanged(SelectedColor()); });
}

TColorBox* TColorBox::Attach(QComboBox* box)
{
    // The object is a QObject child of the box, so the box deletes it; callers need not keep or
    // free the pointer.
    return new TColorBox(box);
}

quint32 TColorBox::SelectedColor() const
{
    return combo->currentData().toUInt();
}

void TColorBox::SelectColor(quint32 color)
{
    // Drops the top byte so that a value with one set still matches a named entry.
    color &= 0xFFFFFF;
    // Starts at 1, skipping the custom entry, so a colour found in the table selects the named
    // entry; the first match wins.
    for (int i = 1; i < combo->count(); ++i) {
        if (combo->itemData(i).toUInt() == color) {
            combo->setCurrentIndex(i);
            previous = i;
            return;
        }
    }
    // The data is set before the index moves, so the change notice from setCurrentIndex already
    // reads the new colour.
    SetCustomColor(color);
    combo->setCurrentIndex(0);
    previous = 0;
}

void TColorBox::SetCustomColor(quint32 color)
{
    combo->setItemData(0, QVariant::fromValue(color));
    combo->setItemIcon(0, Swatch(color));
    // Only when the entry is already current: no index change will follow to report the colour.
    if (combo->currentIndex() == 0)
        emit ColorChanged(color);
}

void TColorBox::Activated(int index)
{
    // A named entry has already been reported through currentIndexChanged; it only needs
    // remembering.
    if (index != 0) {
        previous = index;
        return;
    }
    // The dialog opens at the colour in use until now.
    const QColor chosen =
        QColorDialog::getColor(ToQColor(combo->itemData(previous).toUInt()), combo->window());
    // getColor returns an invalid colour when the dialog is cancelled.
    if (!chosen.isValid()) {
        // Cancelled: the colour stays what it was.
        combo->setCurrentIndex(previous);
        return;
    }
    SetCustomColor(FromQColor(chosen));
    previous = 0;
}

QColor TColorBox::ToQColor(quint32 c)
{
    // Red comes from the lowest byte: 0x0000FF gives QColor(255, 0, 0).
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

quint32 TColorBox::FromQColor(const QColor& c)
{
    // Inverse of ToQColor with alpha dropped: QColor(255, 128, 0) gives 0x0080FF.
    return quint32(c.red()) | quint32(c.green()) << 8 | quint32(c.blue()) << 16;
}

QString TColorBox::ColorToHex(quint32 color)
{
    return TShareSequence::ColorToHex(color);
}
